// Decompiling a module and compiling the result gives the module's bytes
// back, for hand-built modules that reach into every corner of the format
// and for many generated ones.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/module_builder.h"
#include "engine/module_validate.h"
#include "song/compiler.h"
#include "song/decompiler.h"
#include "song/vocabulary.h"

namespace kzt {
namespace {

// Decompiles, compiles, and compares; the song text is shown on a mismatch.
void ExpectRoundTrip(const std::vector<uint8_t>& module, const std::string& label) {
  ASSERT_TRUE(ValidateModule(module.data(), module.size()).empty()) << label << ": the fixture is not a valid module";
  const std::string text = song::DecompileModule(module.data(), module.size());
  song::CompiledSong compiled;
  std::vector<song::Diagnostic> errors;
  const bool ok = song::CompileSong(text, &compiled, &errors);
  // Each diagnostic is a non-fatal failure, so the whole list is printed before the ASSERT below
  // leaves the function.
  for (const song::Diagnostic& error : errors) ADD_FAILURE() << label << ": " << song::FormatDiagnostic("decompiled", error);
  ASSERT_TRUE(ok) << text;
  EXPECT_EQ(compiled.module, module) << label << "\n" << text;
}

// Fills `count` rows with a sparse, repeating melody and parameter changes.
void Scatter(ModuleBuilder& builder, int machine, int seed) {
  // Positions repeat every 11 rows and, within a row, every 11 bytes, so a short row may get
  // nothing. With seed 1, row 0 is hit at byte 7, since 7 * 3 + 1 = 22, and gets 7 * 5 + 1 = 36.
  // Bytes that are not hit keep what the builder put there.
  const ModuleBuilder::MachineEntry& entry = builder.machine(machine);
  for (int row = 0; row < entry.rowCount; ++row) {
    for (int j = 0; j < entry.rowLength; ++j) {
      if ((row * 7 + j * 3 + seed) % 11 == 0) builder.SetByte(machine, row, j, static_cast<uint8_t>((row + j * 5 + seed) % 256));
    }
  }
}

// Holding a function instead of the bytes means a module is built when the test runs, not while
// static objects are initialized.
struct HandBuilt {
  const char* label;
  std::function<std::vector<uint8_t>()> build;
};

const HandBuilt kHandBuilt[] = {
    {"every machine type, type 6 and 200, tracks 0 and 5 on types that ignore them",
     [] {
       ModuleBuilder b(130, 9, 40);
       b.AddMaster();
       // Indices follow the order of adding: the master is 0, these eight types are 1 to 8, the
       // two empty machines 9 and 10, and the drum 11. The Connect calls below rely on that, so a
       // machine inserted here would shift their meaning.
       for (uint8_t type : {1, 2, 3, 4, 5, 7, 8, 9}) {
         const int m = b.AddMachine(type, type == 2 ? 1 : 40, type == 1 ? 5 : 0, 3, 30, type == 3 ? 0 : 255);
         Scatter(b, m, type);
       }
       b.AddEmpty(6);
       b.AddEmpty(200);
       const int drum = b.AddMachine(kDrumSynth, 40, 0);
       Scatter(b, drum, 1);
       b.Connect(1, 2, 10);
       b.Connect(2, 0, 255);
       // Machine 10 is the empty one of type 200, so a route may start at a machine without a
       // record, here with a last byte of 0.
       b.Connect(10, 4, 0);
       return b.Build();
     }},
    {"track bytes above 10 on every type that ignores them",
     [] {
       ModuleBuilder b(130, 9, 16);
       b.AddMaster();
       uint8_t tracks = 11;
       // The PolySynth, type 7, is left out because its track byte must be at most 10. The others
       // cycle through 11, 158 and 255, ending on 11 for type 9.
       for (uint8_t type : {1, 2, 3, 4, 5, 8, 9}) {
         const int m = b.AddMachine(type, 16, tracks, 0, 65535, type == 1 || type == 3 ? 0 : 255);
         Scatter(b, m, type);
         tracks = static_cast<uint8_t>(tracks == 11 ? 158 : tracks == 158 ? 255 : 11);
       }
       return b.Build();
     }},
    {"PolySynths with 0 to 10 tracks",
     [] {
       ModuleBuilder b(100, 6, 64);
       b.AddMaster();
       // A PolySynth row is 17 bytes plus one per track, so this covers lengths 17 to 27,
       // including a machine with no note column at all.
       for (int tracks = 0; tracks <= 10; ++tracks) {
         const int m = b.AddMachine(kPolySynth, 64, static_cast<uint8_t>(tracks), 0, 65535, 0);
         Scatter(b, m, tracks);
         b.Connect(m, 0, 255);
       }
       return b.Build();
     }},
    {"R of 1 on a generator, R longer than the song, R of 0, a window ending before it starts",
     [] {
       ModuleBuilder b(130, 9, 50);
       b.AddMaster();
       const int one = b.AddMachine(kPolySynth, 1, 1, 10, 20);
       b.SetRow(one, 0, {128, 2, 2, 200, 200});
       // The window starts at 65535 and ends at 7, and the 120 rows run past the song length of
       // 50. Both must survive although the song never reaches those last rows.
       const int longer = b.AddMachine(kDrumSynth, 120, 1, 65535, 7, 0);
       Scatter(b, longer, 3);
       b.AddMachine(kChorus, 0);
       const int fx = b.AddMachine(kFilter, 90);
       // Row 89 is the last of 90 and lies beyond the song's 50, so dropping rows after the song
       // end would lose these bytes.
       b.SetRow(fx, 89, {1, 2, 3});
       return b.Build();
     }},
    {"master with tempo and volume changes, L longer than the song; an order that cannot be derived",
     [] {
       ModuleBuilder b(120, 8, 12);
       // The three master columns share a length of 30, where 255 leaves a setting unchanged.
       // Tempo and ticks change together on row 3, and the volume on row 29 lies past the song
       // length of 12.
       std::vector<uint8_t> volume(30, 255), tpb(30, 255), bpm(30, 255);
       volume[0] = 0;
       tpb[3] = 4;
       bpm[3] = 200;
       volume[29] = 254;
       b.AddMaster(volume, tpb, bpm);
       const int synth = b.AddMachine(kMonoSynth, 12);
       Scatter(b, synth, 5);
       const int delay = b.AddMachine(kStereoDelay, 1);
       b.SetRow(delay, 0, {200, 200, 90, 90, 40, 41, 0, 0, 90, 90});
       b.Connect(synth, delay, 255);
       b.Connect(delay, 0, 255);
       // The delay, machine 2, comes before the synth that feeds it, so sorting by the routes
       // cannot reproduce this order and the text has to state it.
       b.SetOrder({2, 1, 0});
       return b.Build();
     }},
    {"an order that repeats machines, routes that form a cycle and leave the master, a negative song length",
     [] {
       // The product 1 * 30 is the smallest that RandomModule also lets through.
       ModuleBuilder b(1, 30, -5);
       b.AddMaster({}, {}, {});
       b.AddMachine(kDistortion, 1);
       b.AddMachine(kEqualizer, 3);
       // Machines 1 and 2 feed each other, the master feeds machine 1, and machine 1 feeds itself.
       // The distinct last bytes 1 to 4 would expose routes that were swapped or merged.
       b.Connect(1, 2, 1);
       b.Connect(2, 1, 2);
       b.Connect(0, 1, 3);
       b.Connect(1, 1, 4);
       // There is one entry per machine, but machine 2 appears twice and machine 1 not at all.
       b.SetOrder({2, 2, 0});
       return b.Build();
     }},
    {"note and trigger columns holding 255, 0 and bytes without a note name",
     [] {
       ModuleBuilder b(130, 9, 20);
       b.AddMaster();
       const int poly = b.AddMachine(kPolySynth, 20, 2, 0, 65535, 0);
       const int drum = b.AddMachine(kDrumSynth, 20, 1, 0, 65535, 0);
       for (int row = 0; row < 20; ++row) {
         // The cast wraps: row 15 gives 240, row 16 gives 256 and so 0 again.
         b.SetByte(poly, row, 17, static_cast<uint8_t>(row * 16));  // semitone 0 on every row
         b.SetByte(poly, row, 18, static_cast<uint8_t>(row % 2 ? 255 : 0x4F));
         // The column moves on every row and the value 1 comes every fourth row, so rows 0, 4 and
         // 8 put a 1 into bytes 14, 15 and 16 in turn.
         b.SetByte(drum, row, 14 + row % 3, static_cast<uint8_t>(row % 4 ? 255 : 1));
       }
       return b.Build();
     }},
};

TEST(SongRoundTrip, HandBuiltModules) {
  for (const HandBuilt& fixture : kHandBuilt) ExpectRoundTrip(fixture.build(), fixture.label);
}

// A random valid module: any machine types, track counts, row counts,
// windows, routes and orders, with mostly empty rows and some bytes of any
// value (0 and 255 included).
std::vector<uint8_t> RandomModule(std::mt19937& rng) {
  // Both bounds are inclusive, and lo must not exceed hi. Every call advances the shared
  // generator, so adding, removing or reordering calls changes all modules drawn afterwards.
  const auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int bpm, tpb;
  // Pairs with a product below 30 are drawn again: 5 * 5 is rejected, 5 * 6 is kept.
  do {
    bpm = pick(1, 255);
    tpb = pick(1, 255);
  } while (bpm * tpb < 30);
  const int songLength = pick(0, 3) == 0 ? pick(-3, 3) : pick(1, 300);
  ModuleBuilder b(bpm, tpb, songLength);
  const int masterLength = pick(0, 2) == 0 ? 0 : pick(1, 40);
  std::vector<uint8_t> volume(masterLength), masterTpb(masterLength, 255), masterBpm(masterLength, 255);
  for (uint8_t& v : volume) v = static_cast<uint8_t>(pick(0, 255));
  // An empty master has no row to pick, and pick(0, -1) would break the distribution's
  // precondition. The values written are the song's own tempo and ticks, so the product stays at
  // 30 or more.
  if (masterLength > 0) {
    masterTpb[pick(0, masterLength - 1)] = static_cast<uint8_t>(tpb);
    masterBpm[pick(0, masterLength - 1)] = static_cast<uint8_t>(bpm);
  }
  b.AddMaster(volume, masterTpb, masterBpm);
  // Type 0 is absent because the master has already been added. The 11 entries must match the
  // pick(0, 10) below.
  static constexpr uint8_t kTypes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 255};
  const int n = pick(1, 12);
  for (int i = 1; i < n; ++i) {
    const uint8_t type = kTypes[pick(0, 10)];
    if (!HasMachineRecord(type)) {
      b.AddEmpty(type);
      continue;
    }
    const int rows = pick(0, 3) == 0 ? pick(0, 2) : pick(1, 320);
    // Only the PolySynth's track byte is at most 10; others take any byte.
    const int tracks = type == kPolySynth || pick(0, 1) ? pick(0, 10) : pick(0, 255);
    // Start and end are drawn independently, so a window may end before it starts.
    const int m = b.AddMachine(type, rows, static_cast<uint8_t>(tracks), static_cast<uint16_t>(pick(0, 65535)),
                               static_cast<uint16_t>(pick(0, 65535)));
    const std::vector<song::Column> columns = song::ColumnsFor(type, b.machine(m).trackCount);
    for (int row = 0; row < rows; ++row) {
      for (const song::Column& column : columns) {
        // Of 100 rolls, 0 to 3 write any byte, 4 writes 0, 5 writes 255, and the other 94 leave
        // the column's empty value, which depends on its kind.
        const int roll = pick(0, 99);
        uint8_t value = song::EmptyValue(column.kind);
        if (roll < 4) value = static_cast<uint8_t>(pick(0, 255));
        else if (roll < 5) value = 0;
        else if (roll < 6) value = 255;
        b.SetByte(m, row, column.byteIndex, value);
      }
    }
  }
  // Routes may repeat, loop back to their own machine or start at the master, since both ends are
  // drawn from all n machines.
  for (int c = pick(0, 8); c > 0; --c) b.Connect(pick(0, n - 1), pick(0, n - 1), pick(0, 255));
  if (pick(0, 1)) {
    std::vector<uint8_t> order;
    // About half the places keep their own index; the others take any machine, so repeats and
    // omissions occur. With the closing 0 the order has n entries, one per machine.
    for (int i = 1; i < n; ++i) order.push_back(static_cast<uint8_t>(pick(0, 1) ? i : pick(0, n - 1)));
    order.push_back(0);
    b.SetOrder(order);
  }
  return b.Build();
}

TEST(SongRoundTrip, RandomModules) {
  // The fixed seed repeats the same modules on a given standard library. One generator runs
  // through the whole loop, so module k depends on all those before it.
  std::mt19937 rng(20240501);
  for (int k = 0; k < 150; ++k) {
    const std::vector<uint8_t> module = RandomModule(rng);
    ExpectRoundTrip(module, "random module " + std::to_string(k));
    // Stopping at the first failure keeps the log to one song text.
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace kzt
