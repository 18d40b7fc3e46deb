// Writes the seed corpora of the fuzz targets: small hand-built modules that
// between them use every machine type, the master track, windows, odd orders
// and routes, the songs the decompiler writes for them, and one hand-written
// song that uses every statement of the song format.
//
//   make_corpus CORPUS_DIR
//
// writes CORPUS_DIR/module_render/*.kzt, CORPUS_DIR/decompile_roundtrip/*.kzt
// and CORPUS_DIR/song_compile/*.song. The output depends on nothing but this
// file, so running it again reproduces the committed seeds byte for byte.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "engine/module_builder.h"
#include "engine/module_format.h"
#include "engine/module_validate.h"
#include "song/compiler.h"
#include "song/decompiler.h"

namespace {

using kzt::ModuleBuilder;

// A fixed linear congruential sequence for pattern bytes.
class Bytes {
 public:
  explicit Bytes(uint32_t seed) : x_(seed) {}
  uint8_t Next(int below = 256) {
    x_ = x_ * 1664525u + 1013904223u;
    return static_cast<uint8_t>((x_ >> 16) % static_cast<uint32_t>(below));
  }

 private:
  uint32_t x_;
};

// Fills every row of a machine: mostly NoChange, the rest any byte.
void Scatter(ModuleBuilder& b, int machine, Bytes& bytes) {
  ModuleBuilder::MachineEntry& m = b.machine(machine);
  for (int row = 0; row < m.rowCount; ++row) {
    for (int k = 0; k < m.rowLength; ++k) {
      if (row == 0 || bytes.Next(4) == 0) b.SetByte(machine, row, k, bytes.Next());
    }
  }
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> Modules() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> modules;
  Bytes bytes(7);

  {  // The smallest module: the master alone, no master entries.
    ModuleBuilder b(130, 9, 4);
    b.AddMaster();
    modules.push_back({"master_only", b.Build()});
  }
  {  // A two-track poly synth through a filter, notes on and off.
    ModuleBuilder b(120, 4, 8);
    b.AddMaster({255}, {4}, {120});
    const int poly = b.AddMachine(kzt::kPolySynth, 8, 2);
    const int filter = b.AddMachine(kzt::kFilter, 1);
    b.SetRow(poly, 0, {128, 2, 1, 200, 150, 140, 1, 10, 128, 2, 5, 1, 100, 50, 20, 128, 10, 0x45, 0x38});
    b.SetRow(poly, 3, {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0x4A});
    b.SetRow(poly, 5, {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255});
    b.SetRow(filter, 0, {1, 180, 60});
    b.Connect(poly, filter, 255);
    b.Connect(filter, 0, 200);
    modules.push_back({"poly_filter", b.Build()});
  }
  {  // One machine of every type, machines without a record among them.
    ModuleBuilder b(140, 6, 12);
    b.AddMaster({250, 255}, {6, 255}, {140, 255});
    const int drum = b.AddMachine(kzt::kDrumSynth, 6, 1, 0, 10);
    b.AddEmpty(6);
    const int mono = b.AddMachine(kzt::kMonoSynth, 6, 0, 2, 65535);
    const int poly = b.AddMachine(kzt::kPolySynth, 6, 3, 1, 9);
    b.AddEmpty(200);
    const int distortion = b.AddMachine(kzt::kDistortion, 1);
    const int filter = b.AddMachine(kzt::kFilter, 2);
    const int delay = b.AddMachine(kzt::kStereoDelay, 1);
    const int chorus = b.AddMachine(kzt::kChorus, 1);
    const int equalizer = b.AddMachine(kzt::kEqualizer, 1);
    for (int m : {drum, mono, poly, distortion, filter, delay, chorus, equalizer}) Scatter(b, m, bytes);
    b.Connect(drum, distortion, 255);
    b.Connect(mono, filter, 180);
    b.Connect(poly, chorus, 255);
    b.Connect(distortion, delay, 255);
    b.Connect(filter, delay, 90);
    b.Connect(chorus, equalizer, 255);
    b.Connect(delay, equalizer, 255);
    b.Connect(equalizer, 0, 255);
    b.SetOrder({static_cast<uint8_t>(drum), static_cast<uint8_t>(mono), static_cast<uint8_t>(poly),
                static_cast<uint8_t>(distortion), static_cast<uint8_t>(filter), static_cast<uint8_t>(chorus),
                static_cast<uint8_t>(delay), static_cast<uint8_t>(equalizer), 2, 5, 0});
    modules.push_back({"every_type", b.Build()});
  }
  {  // Tempo and volume changes on the master track.
    ModuleBuilder b(100, 8, 10);
    b.AddMaster({254, 255, 100, 255, 0, 255, 255, 200}, {8, 255, 6, 255, 255, 12, 255, 8},
                {100, 255, 255, 80, 255, 255, 200, 100});
    const int mono = b.AddMachine(kzt::kMonoSynth, 10, 5);
    Scatter(b, mono, bytes);
    b.Connect(mono, 0, 255);
    modules.push_back({"tempo_changes", b.Build()});
  }
  {  // The fastest tempo (40 frames per tick): drums and a ten-track poly synth.
    ModuleBuilder b(255, 255, 40);
    b.AddMaster();
    const int drum = b.AddMachine(kzt::kDrumSynth, 40, 5);
    const int poly = b.AddMachine(kzt::kPolySynth, 40, 10);
    Scatter(b, drum, bytes);
    Scatter(b, poly, bytes);
    b.Connect(drum, 0, 255);
    b.Connect(poly, 0, 128);
    modules.push_back({"fast_tempo", b.Build()});
  }
  {  // The slowest tempo (88 200 frames per tick) through delay and chorus.
    ModuleBuilder b(30, 1, 3);
    b.AddMaster();
    const int drum = b.AddMachine(kzt::kDrumSynth, 3, 0);
    const int delay = b.AddMachine(kzt::kStereoDelay, 1);
    const int chorus = b.AddMachine(kzt::kChorus, 1);
    Scatter(b, drum, bytes);
    Scatter(b, delay, bytes);
    Scatter(b, chorus, bytes);
    b.Connect(drum, delay, 255);
    b.Connect(delay, chorus, 255);
    b.Connect(chorus, 0, 255);
    modules.push_back({"slow_tempo", b.Build()});
  }
  {  // A machine feeding itself, a zero amount, repeated order entries, a
     // generator without rows and a window that never opens.
    ModuleBuilder b(130, 9, 6);
    b.AddMaster({255}, {255}, {255});
    const int poly = b.AddMachine(kzt::kPolySynth, 0, 0);
    const int mono = b.AddMachine(kzt::kMonoSynth, 6, 1, 65535, 0);
    const int distortion = b.AddMachine(kzt::kDistortion, 3);
    Scatter(b, mono, bytes);
    Scatter(b, distortion, bytes);
    b.Connect(distortion, distortion, 255);
    b.Connect(mono, distortion, 0);
    b.Connect(poly, 0, 255);
    b.Connect(distortion, 0, 255);
    b.SetOrder({3, 3, 2, 0});
    modules.push_back({"odd_routes", b.Build()});
  }
  {  // Track bytes above 10 on types that store and ignore them.
    ModuleBuilder b(130, 9, 8);
    b.AddMaster();
    const int drum = b.AddMachine(kzt::kDrumSynth, 8, 158);
    const int mono = b.AddMachine(kzt::kMonoSynth, 8, 255);
    const int delay = b.AddMachine(kzt::kStereoDelay, 1, 11);
    const int equalizer = b.AddMachine(kzt::kEqualizer, 1, 200);
    for (int m : {drum, mono, delay, equalizer}) Scatter(b, m, bytes);
    b.Connect(drum, delay, 255);
    b.Connect(mono, delay, 200);
    b.Connect(delay, equalizer, 255);
    b.Connect(equalizer, 0, 255);
    modules.push_back({"stored_track_bytes", b.Build()});
  }
  return modules;
}

constexpr char kFeatureSong[] =
    "# Every statement of the song format at least once.\n"
    "song bpm=125 tpb=6 bar=24 length=4\n"
    "\n"
    "machine kick DrumSynth window=0..95\n"
    "machine bass MonoSynth\n"
    "machine keys PolySynth tracks=3 window=24..95\n"
    "machine crunch Distortion\n"
    "machine lowpass Filter\n"
    "machine echo StereoDelay\n"
    "machine wobble Chorus\n"
    "machine tone Equalizer\n"
    "machine nothing 6\n"
    "\n"
    "route kick -> crunch 200 -> tone\n"
    "route bass -> lowpass -> echo 128 -> tone\n"
    "route keys -> wobble -> echo\n"
    "route tone -> master\n"
    "\n"
    "order kick bass keys crunch lowpass wobble echo tone nothing master\n"
    "\n"
    "set master volume=230\n"
    "set master 2 tpb=12 bpm=125\n"
    "set lowpass mode=lp cutoff=90 resonance=40\n"
    "set bass 1+12 cutoff=120\n"
    "\n"
    "pattern beat for kick step=6\n"
    "  tone body noise\n"
    "  200  .    .\n"
    "  .    180  .\n"
    "  200  .    90\n"
    "  .    180  .\n"
    "\n"
    "pattern line for bass step=3 length=1\n"
    "  note wave1 level1\n"
    "  C-3  saw   200\n"
    "  .    .     .\n"
    "  D#3  .     .\n"
    "  off  .     .\n"
    "  G-2  .     180\n"
    "  .    .     .\n"
    "  Bb2  .     .\n"
    "  off  .     .\n"
    "\n"
    "pattern chords for keys step=12\n"
    "  note1 note2 note3\n"
    "  C-4   E-4   G-4\n"
    "  off   off   off\n"
    "\n"
    "arrange kick bass keys\n"
    "  0 beat line .\n"
    "  1 beat line chords\n"
    "  2 beat . chords\n"
    "  3 beat line chords\n";

bool WriteFile(const std::string& path, const void* data, size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus CORPUS_DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<std::pair<std::string, std::vector<uint8_t>>> modules = Modules();
  kzt::song::CompiledSong features;
  std::vector<kzt::song::Diagnostic> errors;
  if (!kzt::song::CompileSong(kFeatureSong, &features, &errors)) {
    std::fprintf(stderr, "make_corpus: %s\n", kzt::song::FormatDiagnostic("handwritten.song", errors.at(0)).c_str());
    return 1;
  }
  if (!WriteFile(dir + "/song_compile/handwritten.song", kFeatureSong, sizeof kFeatureSong - 1)) {
    std::fprintf(stderr, "make_corpus: cannot write handwritten.song into %s\n", dir.c_str());
    return 1;
  }
  modules.push_back({"features", features.module});
  for (const auto& [name, module] : modules) {
    const auto problems = kzt::ValidateModule(module.data(), module.size());
    if (!problems.empty()) {
      std::fprintf(stderr, "make_corpus: %s: offset %zu: %s\n", name.c_str(), problems[0].offset,
                   problems[0].message.c_str());
      return 1;
    }
    const std::string song = kzt::song::DecompileModule(module.data(), module.size());
    if (!WriteFile(dir + "/module_render/" + name + ".kzt", module.data(), module.size()) ||
        !WriteFile(dir + "/decompile_roundtrip/" + name + ".kzt", module.data(), module.size()) ||
        !WriteFile(dir + "/song_compile/" + name + ".song", song.data(), song.size())) {
      std::fprintf(stderr, "make_corpus: cannot write %s into %s\n", name.c_str(), dir.c_str());
      return 1;
    }
  }
  return 0;
}
