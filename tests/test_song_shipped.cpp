// The shipped song: its module has the fixed structure the programs are
// built around, keeps what its drums and effects promise, comes from the song
// source in data/, and sounds exactly as pinned by the golden hashes.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "data/embedded_module.h"
#include "engine/module_format.h"
#include "tests/sha256_hex.h"
#include "tests/shipped_song_hashes.h"
#include "tests/test_support.h"
#include "song/compiler.h"
#include "song/decompiler.h"

namespace kzt {
namespace {

using test::kShippedModuleSha256;
using test::kShippedWavSha256;

std::vector<uint8_t> Shipped() { return std::vector<uint8_t>(kEmbeddedModule, kEmbeddedModule + kEmbeddedModuleSize); }

// One expected machine record. The row length follows from type and tracks: a type 7 machine has
// 17 bytes plus one per track, so 18 with one track and 20 with three.
struct Layout {
  int type;
  int tracks;
  int rows;
  int rowLength;
  int start;
  int end;
};

// This equals the song length in the header, so generators have one row per tick while the effects
// below have a single row.
constexpr int kGenRows = 4544;
constexpr Layout kLayout[] = {
    {0, 0, 0, 0, 0, 0},
    {7, 1, kGenRows, 18, 1024, 3840}, {1, 1, kGenRows, 17, 256, 3872}, {7, 1, kGenRows, 18, 256, 3840},
    {7, 1, kGenRows, 18, 512, 3840},  {5, 0, 1, 10, 0, 65535},         {1, 1, kGenRows, 17, 992, 3872},
    {9, 0, 1, 9, 0, 65535},           {2, 0, 1, 2, 0, 65535},          {1, 1, kGenRows, 17, 256, 3872},
    {4, 0, 1, 3, 0, 65535},           {8, 0, 1, 3, 0, 65535},          {2, 0, 1, 2, 0, 65535},
    {7, 1, kGenRows, 18, 1504, 3840}, {5, 0, 1, 10, 0, 65535},         {2, 0, 1, 2, 0, 65535},
    {7, 1, kGenRows, 18, 0, 4160},    {7, 1, kGenRows, 18, 0, 4224},   {4, 0, 1, 3, 0, 65535},
    {8, 0, 1, 3, 0, 65535},           {5, 0, 1, 10, 0, 65535},         {7, 3, kGenRows, 20, 2048, 4480},
    {8, 0, 1, 3, 0, 65535},           {4, 0, 1, 3, 0, 65535},          {4, 0, 1, 3, 0, 65535},
    {5, 0, 1, 10, 0, 65535},          {7, 1, kGenRows, 18, 2784, 3840}, {8, 0, 1, 3, 0, 65535},
    {9, 0, 1, 9, 0, 65535},           {9, 0, 1, 9, 0, 65535},
};

// Every machine appears once, and each one comes after all machines that feed it. For example 26
// precedes 27, which precedes 5, and machine 12 stands just before the master.
constexpr uint8_t kOrder[] = {21, 17, 26, 27, 4,  6,  18, 22, 9,  16, 13, 24, 7,  10, 5,
                              3,  14, 2,  19, 23, 1,  8,  20, 11, 15, 25, 28, 29, 12, 0};

// The first two bytes are source and destination. Machine 12 is the only one that feeds the master
// directly.
constexpr uint8_t kConnections[][3] = {
    {12, 0, 255},  {4, 5, 194},   {16, 5, 255},  {27, 5, 255},  {6, 7, 255},   {7, 8, 94},    {2, 8, 122},
    {10, 8, 255},  {9, 10, 255},  {5, 11, 255},  {1, 12, 154},  {11, 12, 60},  {5, 12, 112},  {8, 12, 178},
    {15, 12, 255}, {20, 12, 255}, {25, 12, 33},  {27, 12, 255}, {28, 12, 255}, {29, 12, 155}, {13, 14, 255},
    {14, 15, 255}, {17, 18, 255}, {18, 19, 255}, {19, 20, 255}, {21, 22, 255}, {22, 23, 255}, {22, 24, 255},
    {23, 25, 255}, {24, 25, 255}, {26, 27, 67},  {3, 28, 255},  {16, 29, 255},
};

// Byte j of row i of machine `index`, read in place (column-major).
struct Records {
  // The struct keeps a reference to the vector, so the module must outlive it; passing a temporary
  // would leave the reference dangling.
  explicit Records(const std::vector<uint8_t>& module) : m(module) {
    const int n = m[10];
    // After the header come n type bytes, n order bytes, a connection count and three bytes per
    // connection. With 30 machines and 33 connections the first record starts at 11 + 60 + 1 + 99
    // = 171.
    size_t cursor = kHeaderSize + 2 * n + 1 + 3 * m[kHeaderSize + 2 * n];
    for (int i = 0; i < n; ++i) {
      at.push_back(cursor);
      const int type = m[kHeaderSize + i];
      if (type == kMaster) {
        // The master record is a 16-bit length and three columns of that length, so 5 bytes for a
        // length of 1.
        cursor += 2 + 3 * ReadU16(&m[cursor]);
      } else {
        // Other records have a 7-byte header and then rows times row length. A one-track type 7
        // machine with 4544 rows takes 7 + 4544 * 18 = 81799 bytes.
        cursor += kMachineRecordHeader + ReadU16(&m[cursor + 4]) * RowLength(type, m[cursor + 6]);
      }
    }
    end = cursor;
  }
  // Not for the master, whose record has no row count at offset 4.
  int Rows(int index) const { return ReadU16(&m[at[index] + 4]); }
  // A column's rows lie next to each other, so row 3 of byte 15 in a 4544-row machine is 15 * 4544
  // + 3 = 68163 bytes after the record header.
  uint8_t Byte(int index, int row, int j) const { return m[at[index] + kMachineRecordHeader + row + j * Rows(index)]; }
  const std::vector<uint8_t>& m;
  std::vector<size_t> at;
  size_t end = 0;
};

TEST(SongShipped, StructureMatchesTheShippedLayout) {
  const std::vector<uint8_t> m = Shipped();
  // The size must be right before anything is read, because the checks below index fixed offsets.
  ASSERT_EQ(m.size(), 895644u);
  // The explicit length of 4 is needed because the string would otherwise end at the zero byte.
  EXPECT_EQ(std::string(m.begin(), m.begin() + 4), std::string("KZD\0", 4));
  EXPECT_EQ(m[4], 130);
  EXPECT_EQ(m[5], 9);
  EXPECT_EQ(ReadI32(&m[6]), 4544);
  // Fatal on purpose: the offsets 41, 71 and 72 hold only for 30 machines, whose types fill bytes
  // 11 to 40 and whose order fills 41 to 70.
  ASSERT_EQ(m[10], 30);
  EXPECT_EQ(std::vector<uint8_t>(m.begin() + 41, m.begin() + 71), std::vector<uint8_t>(std::begin(kOrder), std::end(kOrder)));
  ASSERT_EQ(m[71], 33);
  for (int c = 0; c < 33; ++c) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(m[72 + 3 * c + k], kConnections[c][k]) << "connection " << c;
  }
  const Records records(m);
  // Walking the records must end exactly at the last byte, so a wrong row count or row length
  // anywhere shows up here, as do surplus bytes.
  EXPECT_EQ(records.end, m.size());
  // The master: L = 1, volume unchanged, TPB 9, BPM 130.
  EXPECT_EQ(std::vector<uint8_t>(m.begin() + records.at[0], m.begin() + records.at[0] + 5),
            (std::vector<uint8_t>{1, 0, 255, 9, 130}));
  for (int i = 0; i < 30; ++i) {
    const Layout& want = kLayout[i];
    EXPECT_EQ(m[kHeaderSize + i], want.type) << "machine " << i;
    // The master's record has a different shape and was checked above, so only its type is
    // compared.
    if (i == 0) continue;
    const size_t at = records.at[i];
    EXPECT_EQ(ReadU16(&m[at]), want.start) << "machine " << i;
    EXPECT_EQ(ReadU16(&m[at + 2]), want.end) << "machine " << i;
    EXPECT_EQ(ReadU16(&m[at + 4]), want.rows) << "machine " << i;
    EXPECT_EQ(m[at + 6], want.tracks) << "machine " << i;
    EXPECT_EQ(RowLength(want.type, m[at + 6]), want.rowLength) << "machine " << i;
  }
}

TEST(SongShipped, DrumsAndEffectsKeepTheirPromises) {
  const std::vector<uint8_t> m = Shipped();
  const Records r(m);
  constexpr int kTone = 14, kBody = 15, kNoise = 16;
  // Machine 6 triggers only its tone, machine 2 only its body, machine 9 only
  // its noise; each row of a trigger column is 0 (no trigger) or a level.
  struct Drum {
    int machine;
    int trigger;
  };
  const Drum drums[] = {{6, kTone}, {2, kBody}, {9, kNoise}};
  for (const Drum& drum : drums) {
    int triggers = 0;
    for (int row = 0; row < kGenRows; ++row) {
      for (int j = kTone; j <= kNoise; ++j) {
        const uint8_t b = r.Byte(drum.machine, row, j);
        // The unused trigger bytes must be exactly 0; even the no-change value fails.
        if (j != drum.trigger) {
          ASSERT_EQ(b, 0) << "machine " << drum.machine << " row " << row << " byte " << j;
        }
        if (j == drum.trigger && b != 0 && b != kNoChange) ++triggers;
      }
    }
    EXPECT_GT(triggers, 0) << "machine " << drum.machine;
  }
  // The kick's sweep: byte 0 = 70 and byte 1 = 3 wherever they are given.
  std::set<int> sweep, end, noiseDecays;
  // Sets drop repeats, so comparing with a single value demands that it is given at least once and
  // that no other value ever appears.
  for (int row = 0; row < kGenRows; ++row) {
    if (r.Byte(6, row, 0) != kNoChange) sweep.insert(r.Byte(6, row, 0));
    if (r.Byte(6, row, 1) != kNoChange) end.insert(r.Byte(6, row, 1));
    // A decay counts only on a row whose noise byte is nonzero, so decay changes on rows without a
    // hit do not add a length.
    if (r.Byte(9, row, kNoise) != 0 && r.Byte(9, row, 12) != kNoChange) noiseDecays.insert(r.Byte(9, row, 12));
  }
  EXPECT_EQ(sweep, std::set<int>{70});
  EXPECT_EQ(end, std::set<int>{3});
  EXPECT_EQ(noiseDecays.size(), 2u) << "the hats use two decay lengths";
  // Every effect row gives all its bytes; every delay is at least 26 x 340 frames.
  for (int i = 1; i < 30; ++i) {
    const int type = kLayout[i].type;
    if (IsGenerator(type)) continue;
    // Row 0 is the effect's only row, so a byte left at no change here would never be given a
    // value.
    for (int j = 0; j < kLayout[i].rowLength; ++j) EXPECT_NE(r.Byte(i, 0, j), kNoChange) << "machine " << i << " byte " << j;
    if (type == kStereoDelay) {
      // Bytes 4 and 5 are the two delay times; 26 * 340 makes at least 8840 frames for each.
      EXPECT_GE(r.Byte(i, 0, 4), 26) << "machine " << i;
      EXPECT_GE(r.Byte(i, 0, 5), 26) << "machine " << i;
    }
  }
}

TEST(SongShipped, SourceCompilesToTheEmbeddedModuleAndBack) {
  const std::vector<uint8_t> source = test::ReadFileBytes(test::SourcePath("data/tovrik__orvanta.song"));
  // An unreadable file comes back as no bytes, and stopping here reports that instead of a compile
  // error.
  ASSERT_FALSE(source.empty());
  song::CompiledSong compiled;
  std::vector<song::Diagnostic> errors;
  ASSERT_TRUE(song::CompileSong(std::string(source.begin(), source.end()), &compiled, &errors));
  EXPECT_EQ(compiled.module, Shipped());

  const std::string text = song::DecompileModule(kEmbeddedModule, kEmbeddedModuleSize);
  song::CompiledSong back;
  ASSERT_TRUE(song::CompileSong(text, &back, &errors));
  EXPECT_EQ(back.module, Shipped());
}

TEST(SongShipped, GoldenHashes) {
  // Checking the module as well as the sound separates the causes: if only the WAV hash differs,
  // the song is unchanged and the rendering has moved.
  EXPECT_EQ(test::Sha256Hex(kEmbeddedModule, kEmbeddedModuleSize), kShippedModuleSha256);
  const std::string dir = test::MakeTempDir();
  // The renderer gets no arguments and writes into its working directory, so it runs in a fresh
  // temporary one.
  const test::CommandResult result = test::RunProgram({test::BinaryPath("renderer")}, dir);
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<uint8_t> wav = test::ReadFileBytes(dir + "/tovrik__orvanta.wav");
  // A 44-byte header, then 4544 ticks of 2261 frames with two 16-bit samples each, 41095980 bytes
  // in all.
  EXPECT_EQ(wav.size(), 44u + 4544u * 2261u * 4u);
  EXPECT_EQ(test::Sha256Hex(wav.data(), wav.size()), kShippedWavSha256);
  std::remove((dir + "/tovrik__orvanta.wav").c_str());
}

}  // namespace
}  // namespace kzt
