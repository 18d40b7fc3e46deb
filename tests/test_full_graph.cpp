// Whole modules through the module tool: every generator through every effect
// type into the master, and block-size independence of the melodic synths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/module_builder.h"
#include "tests/test_support.h"

namespace kzt {
namespace {

using test::BinaryPath;
using test::MakeTempDir;
using test::ReadFileBytes;
using test::RunProgram;
using test::WriteFileBytes;

// A PolySynth playing a phrase, a MonoSynth answering it, and a DrumSynth with
// all three components; all three run through Distortion -> Filter ->
// StereoDelay -> Chorus -> Equalizer -> master.
ModuleBuilder Ensemble(bool withDrums) {
  constexpr int kTicks = 48;
  ModuleBuilder b(130, 9, kTicks);
  b.AddMaster();
  const int poly = b.AddMachine(kPolySynth, kTicks, 2, 0, 65535, 255);
  const int mono = b.AddMachine(kMonoSynth, kTicks, 1, 0, 65535, 255);
  const int drum = withDrums ? b.AddMachine(kDrumSynth, kTicks, 1, 0, 65535, 255) : -1;
  const int distortion = b.AddMachine(kDistortion, 1);
  const int filter = b.AddMachine(kFilter, 1);
  const int delay = b.AddMachine(kStereoDelay, 1);
  const int chorus = b.AddMachine(kChorus, 1);
  const int equalizer = b.AddMachine(kEqualizer, 1);
  // bend, waves, levels, detune, A D S H R, filter type, cutoff, resonance, env time, shape, depth, notes
  b.SetRow(poly, 0, {128, 2, 4, 200, 160, 140, 2, 20, 128, 3, 30, 1, 60, 80, 120, 100, 40, 0x41, 0x45});
  for (int t = 0; t < kTicks; ++t) {
    b.SetByte(poly, t, 17, t % 8 == 0 ? 0x41 + (t / 8) % 5 : 0);
    b.SetByte(poly, t, 18, t % 12 == 6 ? 0x48 : (t % 12 == 10 ? 255 : 0));
  }
  b.SetRow(mono, 0, {2, 1, 180, 120, 132, 1, 90, 60, 80, 30, 0x31});
  for (int t = 4; t < kTicks; t += 8) b.SetByte(mono, t, 10, t % 16 == 4 ? 0x33 : 255);
  if (withDrums) {
    b.SetRow(drum, 0, {70, 3, 40, 80, 60, 40, 60, 128, 30, 100, 50, 60, 20, 200, 200, 120, 90});
    for (int t = 1; t < kTicks; ++t) {
      b.SetByte(drum, t, 14, t % 8 == 0 ? 220 : 255);
      b.SetByte(drum, t, 15, t % 16 == 8 ? 150 : 255);
      b.SetByte(drum, t, 16, t % 4 == 2 ? 100 : 255);
    }
  }
  b.SetRow(distortion, 0, {30, 220});
  b.SetRow(filter, 0, {1, 150, 40});
  b.SetRow(delay, 0, {220, 220, 90, 80, 30, 31, 0, 0, 100, 90});
  b.SetRow(chorus, 0, {30, 40, 1});
  b.SetRow(equalizer, 0, {150, 120, 140, 60, 30, 40, 20, 160, 10});
  for (int source : {poly, mono, drum}) {
    if (source >= 0) b.Connect(source, distortion, 200);
  }
  b.Connect(distortion, filter, 255);
  b.Connect(filter, delay, 255);
  b.Connect(delay, chorus, 255);
  b.Connect(chorus, equalizer, 255);
  b.Connect(equalizer, 0, 255);
  return b;
}

std::vector<int16_t> Samples(const std::vector<uint8_t>& wav) {
  std::vector<int16_t> samples((wav.size() - 44) / 2);
  std::memcpy(samples.data(), wav.data() + 44, samples.size() * 2);
  return samples;
}

TEST(FullGraph, EveryGeneratorThroughEveryEffectSounds) {
  const std::string dir = MakeTempDir();
  WriteFileBytes(dir + "/ensemble.kzt", Ensemble(true).Build());
  const auto result = RunProgram({BinaryPath("kzt"), "render", "ensemble.kzt", "--ticks", "80"}, dir);
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<int16_t> samples = Samples(ReadFileBytes(dir + "/ensemble.wav"));
  ASSERT_EQ(samples.size(), 2u * 80 * 2261);
  double energy = 0;
  int loud = 0;
  for (int16_t s : samples) {
    energy += static_cast<double>(s) * s;
    if (std::abs(s) > 1000) ++loud;
  }
  const double rms = std::sqrt(energy / samples.size());
  EXPECT_GT(rms, 300.0);
  EXPECT_GT(loud, 10000);
  // The delay keeps ringing after the 48 ticks of the song.
  double tail = 0;
  for (size_t i = 2u * 50 * 2261; i < 2u * 56 * 2261; ++i) tail += std::abs(samples[i]);
  EXPECT_GT(tail, 0.0);
}

TEST(FullGraph, MelodicSynthsDoNotDependOnBlockSizes) {
  // Without drums (whose refresh points and shared noise follow the blocks),
  // every block size gives the same bytes.
  const std::string dir = MakeTempDir();
  WriteFileBytes(dir + "/melodic.kzt", Ensemble(false).Build());
  std::vector<uint8_t> reference;
  for (const char* block : {"0", "1", "300", "2261"}) {
    std::vector<std::string> args = {BinaryPath("kzt"), "render", "melodic.kzt", "-o", "out.wav"};
    if (std::strcmp(block, "0") != 0) {
      args.push_back("--block");
      args.push_back(block);
    }
    const auto result = RunProgram(args, dir);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<uint8_t> wav = ReadFileBytes(dir + "/out.wav");
    if (reference.empty()) {
      reference = wav;
      EXPECT_GT(wav.size(), 44u);
    } else {
      EXPECT_TRUE(wav == reference) << "block " << block;
    }
  }
}

}  // namespace
}  // namespace kzt
