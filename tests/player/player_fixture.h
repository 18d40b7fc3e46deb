#pragma once
// Shared pieces of the player tests: an engine whose only generator is a
// ramp that makes every frame distinct, and a sound device that the test
// plays by hand.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/module_builder.h"
#include "player/stream_output.h"
#include "tests/test_support.h"

namespace kzt::test {

// A generator whose output is a function of the song frame, so a frame
// written to the wrong place, twice or not at all shows. It also records the
// tick each block belongs to.
class RampMachine final : public Machine {
 public:
  void Tick() override { ++ticks; }
  MachineTraits Traits() const override { return {.generator = true, .overwritesBuffer = true}; }
  int Work(float* buf, int frames) override {
    for (int i = 0; i < frames; ++i, ++frame) {
      const float value = static_cast<float>(frame % 1999 - 999) / 1000.0f;
      buf[2 * i] = value;
      buf[2 * i + 1] = -0.5f * value;
    }
    blockTicks.push_back(ticks);
    blockFrames.push_back(frames);
    return 1;
  }
  int ticks = 0;
  int64_t frame = 0;
  std::vector<int> blockTicks;
  std::vector<int> blockFrames;
};

// Master plus one generator routed to it at full gain, with the generator
// replaced by a RampMachine. 130 BPM x 9 TPB: ticks of 2 261 frames.
struct RampEngine {
  RampEngine() : engine_(Build()) {
    auto ramp = std::make_unique<RampMachine>();
    machine = ramp.get();
    InstallMachine(engine_.engine, 1, std::move(ramp));
  }
  Engine& engine() { return engine_.engine; }
  RampMachine* machine = nullptr;

 private:
  static std::vector<uint8_t> Build() {
    ModuleBuilder builder(130, 9, 1000);
    builder.AddMaster();
    builder.AddMachine(kMonoSynth, 1, 1, 0, 65535);
    builder.Connect(1, 0, 255);
    return builder.Build();
  }
  TestEngine engine_;
};

// A device under the test's control: Start succeeds unless told otherwise,
// and it counts as lost once told so; the test moves the play cursor with
// SoundRing::Play.
struct FakeDevice final : SoundDevice {
  bool Start(std::string* error) override {
    ++starts;
    if (!startSucceeds) *error = "the test refused playback";
    return startSucceeds;
  }
  void Stop() override { ++stops; }
  bool Lost() const override { return lost; }
  bool startSucceeds = true;
  bool lost = false;
  int starts = 0;
  int stops = 0;
};

// A stream output over a FakeDevice, as OpenSoundOutput leaves it. Its
// opener refuses the next `refusals` opens (as while a sound server is
// down) and makes devices that start when `devicesStart`; `device` is the
// last device opened, `opens` counts the opens.
struct FakeStream {
  FakeStream() {
    std::string error;
    OpenSoundOutput(output, &error, {Open, this});
  }
  static std::unique_ptr<SoundDevice> Open(void* context, SoundRing&, std::string* why) {
    FakeStream& stream = *static_cast<FakeStream*>(context);
    if (stream.refusals > 0) {
      --stream.refusals;
      *why = "the test refused the device";
      return nullptr;
    }
    ++stream.opens;
    auto opened = std::make_unique<FakeDevice>();
    opened->startSucceeds = stream.devicesStart;
    stream.device = opened.get();
    return opened;
  }
  FakeStream(const FakeStream&) = delete;
  FakeStream& operator=(const FakeStream&) = delete;
  int refusals = 0;
  bool devicesStart = true;
  int opens = 0;
  FakeDevice* device = nullptr;
  StreamOutput output;
};

}  // namespace kzt::test
