// Writes the interim module: the shipped song's structure (machines, windows,
// processing order, connections, master track) with silent generator rows and
// fixed, sensible effect settings. Usage: make_interim_module OUT
#include <cstdio>
#include <vector>

#include "engine/module_builder.h"

namespace {

struct MachineLayout {
  uint8_t type;
  uint8_t trackCount;
  uint16_t startTick;
  uint16_t endTick;
};

constexpr int kSongLength = 4544;

// Index 0 is the master.
constexpr MachineLayout kMachines[] = {
    {0, 0, 0, 0},        {7, 1, 1024, 3840}, {1, 1, 256, 3872},  {7, 1, 256, 3840},  {7, 1, 512, 3840},
    {5, 0, 0, 65535},    {1, 1, 992, 3872},  {9, 0, 0, 65535},   {2, 0, 0, 65535},   {1, 1, 256, 3872},
    {4, 0, 0, 65535},    {8, 0, 0, 65535},   {2, 0, 0, 65535},   {7, 1, 1504, 3840}, {5, 0, 0, 65535},
    {2, 0, 0, 65535},    {7, 1, 0, 4160},    {7, 1, 0, 4224},    {4, 0, 0, 65535},   {8, 0, 0, 65535},
    {5, 0, 0, 65535},    {7, 3, 2048, 4480}, {8, 0, 0, 65535},   {4, 0, 0, 65535},   {4, 0, 0, 65535},
    {5, 0, 0, 65535},    {7, 1, 2784, 3840}, {8, 0, 0, 65535},   {9, 0, 0, 65535},   {9, 0, 0, 65535},
};

constexpr uint8_t kOrder[] = {21, 17, 26, 27, 4,  6,  18, 22, 9,  16, 13, 24, 7,  10, 5,
                              3,  14, 2,  19, 23, 1,  8,  20, 11, 15, 25, 28, 29, 12, 0};

constexpr uint8_t kConnections[][3] = {
    {12, 0, 255}, {4, 5, 194},   {16, 5, 255},  {27, 5, 255},  {6, 7, 255},   {7, 8, 94},    {2, 8, 122},
    {10, 8, 255}, {9, 10, 255},  {5, 11, 255},  {1, 12, 154},  {11, 12, 60},  {5, 12, 112},  {8, 12, 178},
    {15, 12, 255}, {20, 12, 255}, {25, 12, 33}, {27, 12, 255}, {28, 12, 255}, {29, 12, 155}, {13, 14, 255},
    {14, 15, 255}, {17, 18, 255}, {18, 19, 255}, {19, 20, 255}, {21, 22, 255}, {22, 23, 255}, {22, 24, 255},
    {23, 25, 255}, {24, 25, 255}, {26, 27, 67},  {3, 28, 255},  {16, 29, 255},
};

// One row of every byte for each effect type.
std::vector<uint8_t> EffectRow(uint8_t type) {
  switch (type) {
    case 2: return {24, 230};                                   // Distortion: drive, clip level
    case 4: return {1, 120, 40};                                // Filter: low-pass, cutoff, resonance
    case 5: return {200, 200, 90, 90, 40, 41, 0, 0, 90, 90};    // StereoDelay
    case 8: return {20, 40, 1};                                 // Chorus: rate, depth, mix
    case 9: return {128, 128, 128, 50, 0, 30, 0, 150, 0};       // Equalizer: flat
    default: return {};
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_interim_module OUT\n");
    return 2;
  }
  kzt::ModuleBuilder builder(130, 9, kSongLength);
  for (const MachineLayout& m : kMachines) {
    if (m.type == 0) {
      builder.AddMaster({255}, {9}, {130});
    } else if (m.type == 1 || m.type == 7) {
      // Silent generator: parameters never set, no notes, no triggers.
      const int index = builder.AddMachine(m.type, kSongLength, m.trackCount, m.startTick, m.endTick, 0);
      (void)index;
    } else {
      const int index = builder.AddMachine(m.type, 1, m.trackCount, m.startTick, m.endTick);
      builder.SetRow(index, 0, EffectRow(m.type));
    }
  }
  builder.SetOrder(std::vector<uint8_t>(std::begin(kOrder), std::end(kOrder)));
  for (const auto& c : kConnections) builder.Connect(c[0], c[1], c[2]);
  const std::vector<uint8_t> bytes = builder.Build();
  std::FILE* file = std::fopen(argv[1], "wb");
  if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
