#include "tests/stored_output_modules.h"

#include <cstdint>
#include <vector>

namespace kzt::test {
namespace {

// A small fixed sequence of choices so the fixtures need no hand-written
// tables of hundreds of bytes.
class Choices {
 public:
  explicit Choices(uint32_t seed) : state_(seed) {}
  int Below(int n) {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<int>((state_ >> 16) % static_cast<uint32_t>(n));
  }
  uint8_t Between(int lo, int hi) { return static_cast<uint8_t>(lo + Below(hi - lo + 1)); }

 private:
  uint32_t state_;
};

// Tempo entries: a change of TPB, of BPM and of both, a volume change, and
// ticks past the master track's end, which keep the last values.
void AddTempoMaster(ModuleBuilder& b, int entries) {
  std::vector<uint8_t> volume(entries, kNoChange), tpb(entries, kNoChange), bpm(entries, kNoChange);
  volume[0] = 254;
  if (entries > 70) {
    tpb[20] = 7;
    bpm[35] = 150;
    volume[40] = 180;
    tpb[60] = 12;
    bpm[60] = 90;
  }
  b.AddMaster(volume, tpb, bpm);
}

}  // namespace

ModuleBuilder StoredSynths() {
  constexpr int kTicks = 96;
  ModuleBuilder b(130, 9, kTicks);
  AddTempoMaster(b, 80);
  Choices c(7);
  const int poly = b.AddMachine(kPolySynth, kTicks, 3, 0, 90, kNoChange);
  const int mono = b.AddMachine(kMonoSynth, kTicks, 1, 4, 80, kNoChange);
  const int solo = b.AddMachine(kPolySynth, kTicks, 1, 30, 60, kNoChange);
  const int bus = b.AddMachine(kDistortion, 1);

  for (int t = 0; t < kTicks; t += 8) {
    const int phase = t / 8;
    // bend, waves 1/2 (7 reads the silent row), levels, detune, A D S H R,
    // filter type 0..6, cutoff, resonance, envelope time (0 now and then),
    // shape, depth
    b.SetRow(poly, t,
             {c.Between(100, 156), static_cast<uint8_t>(phase % 6), static_cast<uint8_t>((phase + 3) % 8),
              c.Between(120, 255), c.Between(60, 200), c.Between(96, 160), c.Between(0, 6), c.Between(0, 30),
              c.Between(60, 220), c.Between(0, 2), static_cast<uint8_t>(phase % 5 == 4 ? 0 : c.Between(1, 60)),
              static_cast<uint8_t>(phase % 7), c.Between(10, 200), c.Between(0, 230),
              static_cast<uint8_t>(phase % 4 == 3 ? 0 : c.Between(1, 200)), c.Between(0, 255), c.Between(0, 200)});
    // waves, levels, detune, filter mode 0..5, cutoff, resonance, envelope
    // time, depth
    b.SetRow(mono, t,
             {static_cast<uint8_t>((phase + 1) % 6), static_cast<uint8_t>(phase % 6), c.Between(100, 255),
              c.Between(50, 200), c.Between(90, 170), static_cast<uint8_t>(phase % 6), c.Between(10, 220),
              c.Between(0, 240), static_cast<uint8_t>(phase % 3 == 2 ? 0 : c.Between(1, 200)), c.Between(0, 220)});
  }
  for (int t = 0; t < kTicks; ++t) {
    b.SetByte(poly, t, 17, t % 8 == 0 ? c.Between(0x20, 0x6b) : 0);
    b.SetByte(poly, t, 18, t % 6 == 1 ? c.Between(0x30, 0x5b) : (t % 6 == 4 ? 255 : 0));
    b.SetByte(poly, t, 19, t % 11 == 3 ? c.Between(0x40, 0x7b) : 0);
    // Note-on, a retrigger on the next tick, a note-off; a note-on while the
    // previous voice still fades.
    const int m = t % 12;
    b.SetByte(mono, t, 10, m == 0 || m == 1 || m == 7 ? c.Between(0x20, 0x5b) : (m == 5 ? 255 : 0));
  }
  b.SetRow(solo, 0, {128, 2, 0, 200, 100, 128, 5, 10, 150, 1, 20, 3, 120, 100, 40, 200, 150});
  for (int t = 0; t < kTicks; t += 5) b.SetByte(solo, t, 17, c.Between(0x30, 0x6b));
  b.SetRow(bus, 0, {20, 200});

  b.Connect(poly, bus, 210);
  b.Connect(mono, bus, 190);
  b.Connect(solo, bus, 120);
  b.Connect(mono, 0, 40);
  b.Connect(bus, 0, 255);
  return b;
}

ModuleBuilder StoredDrumsAndEffects() {
  constexpr int kTicks = 96;
  ModuleBuilder b(140, 8, kTicks);
  AddTempoMaster(b, 90);
  Choices c(11);
  const int drumA = b.AddMachine(kDrumSynth, kTicks, 1, 0, 65535, kNoChange);
  const int drumB = b.AddMachine(kDrumSynth, kTicks, 1, 16, 70, kNoChange);
  const int mono = b.AddMachine(kMonoSynth, kTicks, 1, 0, 65535, kNoChange);
  const int filter = b.AddMachine(kFilter, kTicks);
  const int chorus = b.AddMachine(kChorus, kTicks);
  const int equalizer = b.AddMachine(kEqualizer, kTicks);
  const int distortion = b.AddMachine(kDistortion, kTicks);
  const int delay = b.AddMachine(kStereoDelay, kTicks);
  const int idleDelay = b.AddMachine(kStereoDelay, 1);
  const int idleFilter = b.AddMachine(kFilter, 1);
  const int multiply = b.AddMachine(kChorus, 1);

  for (int drum : {drumA, drumB}) {
    for (int t = 0; t < kTicks; t += 16) {
      std::vector<uint8_t> row(17);
      for (int k = 0; k < 14; ++k) row[k] = c.Between(0, 255);
      row[2] = t % 48 == 32 ? 0 : c.Between(1, 120);   // tone sweep time
      row[10] = t % 64 == 48 ? 0 : c.Between(1, 90);   // body decay time
      row[12] = c.Between(1, 60);                       // noise decay time
      row[14] = row[15] = row[16] = kNoChange;
      b.SetRow(drum, t, row);
    }
    for (int t = 0; t < kTicks; ++t) {
      if (t % 4 == (drum == drumA ? 0 : 2)) b.SetByte(drum, t, 14, c.Between(100, 255));
      if (t % 8 == 4) b.SetByte(drum, t, 15, c.Between(80, 255));
      if (t % 2 == 1 || t % 7 == 0) b.SetByte(drum, t, 16, c.Between(40, 200));
    }
  }
  b.SetRow(mono, 0, {4, 1, 200, 150, 140, 2, 80, 100, 50, 100, 0x34});
  for (int t = 9; t < kTicks; t += 9) b.SetByte(mono, t, 10, c.Between(0x30, 0x50));

  for (int t = 0; t < kTicks; ++t) {
    // Filter: a mode change alone (every 6th tick), a cutoff or resonance
    // change alone, and modes 0..6.
    if (t % 6 == 0) b.SetByte(filter, t, 0, static_cast<uint8_t>((t / 6) % 7));
    if (t % 10 == 0) b.SetByte(filter, t, 1, c.Between(5, 250));
    if (t % 15 == 5) b.SetByte(filter, t, 2, c.Between(0, 240));
    // Chorus: mix modes 0..5.
    if (t % 8 == 0) b.SetRow(chorus, t, {c.Between(1, 255), c.Between(0, 255), static_cast<uint8_t>((t / 8) % 6)});
    // Equalizer: one band at a time, gains now and then.
    if (t % 12 == 0) b.SetRow(equalizer, t, {c.Between(60, 200), c.Between(60, 200), c.Between(60, 200)});
    if (t % 12 == 3) { b.SetByte(equalizer, t, 3, c.Between(1, 255)); b.SetByte(equalizer, t, 4, c.Between(0, 200)); }
    if (t % 12 == 6) b.SetByte(equalizer, t, 6, c.Between(0, 200));
    if (t % 12 == 9) { b.SetByte(equalizer, t, 7, c.Between(1, 255)); b.SetByte(equalizer, t, 8, c.Between(0, 200)); }
    if (t % 16 == 0) b.SetRow(distortion, t, {c.Between(0, 255), c.Between(20, 255)});
    // StereoDelay: lengths (0 acts as 1), levels and feedback.
    if (t % 20 == 0) {
      b.SetRow(delay, t, {c.Between(0, 255), c.Between(0, 255), c.Between(0, 255), c.Between(0, 255),
                          static_cast<uint8_t>(t == 40 ? 0 : c.Between(1, 120)), c.Between(1, 120), 0, 0,
                          c.Between(0, 200), c.Between(0, 200)});
    }
  }
  b.SetRow(idleDelay, 0, {255, 255, 200, 200, 10, 20, 0, 0, 100, 100});
  b.SetRow(idleFilter, 0, {1, 100, 50});
  b.SetRow(multiply, 0, {90, 120, 4});

  b.Connect(drumA, filter, 230);
  b.Connect(filter, chorus, 255);
  b.Connect(chorus, 0, 200);
  b.Connect(drumB, equalizer, 200);
  b.Connect(equalizer, distortion, 255);
  b.Connect(distortion, 0, 180);
  b.Connect(drumA, delay, 90);
  b.Connect(drumB, delay, 70);
  b.Connect(mono, delay, 60);
  b.Connect(delay, 0, 160);
  b.Connect(idleDelay, 0, 255);
  b.Connect(idleFilter, 0, 255);
  b.Connect(mono, multiply, 255);
  b.Connect(multiply, 0, 100);
  return b;
}

// The melodic synths do not depend on the block size; the drums do.
const StoredCase kStoredCases[kStoredCaseCount] = {
    {"synths_block1", StoredSynths, 96, 1, "03b20acd3d49612dd3e8dba793f99e13cf38eb56473455c91c5dfacb573d5050"},
    {"synths_block300", StoredSynths, 96, 300, "03b20acd3d49612dd3e8dba793f99e13cf38eb56473455c91c5dfacb573d5050"},
    {"synths_whole_ticks", StoredSynths, 96, 0, "03b20acd3d49612dd3e8dba793f99e13cf38eb56473455c91c5dfacb573d5050"},
    {"drums_effects_block1", StoredDrumsAndEffects, 96, 1, "69faac3eb7ddf7d04be459729528452ee08a1a3038fc66482684b2e9733e2432"},
    {"drums_effects_block300", StoredDrumsAndEffects, 96, 300, "a9d6cf97b0d536f60fd6fe07790ec6ad2f65637e7340a1bb4202565f4c692bfb"},
    {"drums_effects_whole_ticks", StoredDrumsAndEffects, 96, 0, "0382409e9eff49672fb0f60b3e347a4636261fbb5dcb64ece2674135499726c9"},
};

}  // namespace kzt::test
