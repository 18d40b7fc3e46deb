// Snapshots of an engine between ticks, restored for the same module or for
// one that first differs later, and the first tick at which two modules can
// sound different.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "dsp/envelope_curves.h"
#include "engine/engine_snapshot.h"
#include "machines/registry.h"
#include "tests/stored_output_modules.h"
#include "tests/test_support.h"

namespace kzt {
namespace {

constexpr int kTicks = 96;

// The stored-output modules use every machine type; machine 1 of each is a
// generator whose row 40 carries a note or a trigger.
struct Fixture {
  const char* name;
  ModuleBuilder (*module)();
  int byteAtRow40;  // a note or trigger byte of machine 1
};
const Fixture kFixtures[] = {
    {"synths", test::StoredSynths, 17},
    {"drums_effects", test::StoredDrumsAndEffects, 14},
};

std::vector<float> Tail(const std::vector<float>& samples, size_t from) {
  return std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(from), samples.end());
}

// Renders `module` from a snapshot of `snapshotModule` taken at tick `at`,
// to tick kTicks; returns the output after the snapshot.
std::vector<float> RenderFromSnapshot(const std::vector<uint8_t>& snapshotModule, const std::vector<uint8_t>& module,
                                      int at) {
  test::TestEngine source(snapshotModule);
  test::RenderTicks(source.engine, at);
  const EngineSnapshot snapshot = TakeSnapshot(source.engine);
  // The original goes on; the snapshot must not follow it.
  test::RenderTicks(source.engine, kTicks - at);

  Engine restored;
  RestoreSnapshot(restored, module.data(), snapshot, MachineClasses());
  std::vector<float> out = test::RenderTicks(restored, kTicks - at);
  ReleaseEngine(restored);
  return out;
}

TEST(EngineSnapshot, RestoredEngineRendersWhatTheOriginalWouldHave) {
  for (const Fixture& f : kFixtures) {
    const std::vector<uint8_t> module = f.module().Build();
    test::TestEngine whole(module);
    const std::vector<float> reference = test::RenderTicks(whole.engine, kTicks);
    for (int at : {0, 13, 50, kTicks}) {
      SCOPED_TRACE(std::string(f.name) + " at tick " + std::to_string(at));
      test::TestEngine counter(module);
      const size_t before = test::RenderTicks(counter.engine, at).size();
      EXPECT_EQ(RenderFromSnapshot(module, module, at), Tail(reference, before));
    }
  }
}

// A snapshot of a song restored with an edited song continues as the edited
// song would from tick 0, when the edit lies at or after the snapshot.
TEST(EngineSnapshot, SnapshotStartsAnEditedModuleBeforeItsFirstDifference) {
  for (const Fixture& f : kFixtures) {
    const std::vector<uint8_t> original = f.module().Build();
    ModuleBuilder edit = f.module();
    edit.SetByte(1, 40, f.byteAtRow40, 0x35);
    const std::vector<uint8_t> edited = edit.Build();
    ASSERT_NE(original, edited) << f.name;
    ASSERT_EQ(FirstDifferingTick(original.data(), edited.data()), 40) << f.name;

    test::TestEngine whole(edited);
    const std::vector<float> reference = test::RenderTicks(whole.engine, kTicks);
    for (int at : {24, 40}) {
      SCOPED_TRACE(std::string(f.name) + " at tick " + std::to_string(at));
      test::TestEngine counter(edited);
      const size_t before = test::RenderTicks(counter.engine, at).size();
      EXPECT_EQ(RenderFromSnapshot(original, edited, at), Tail(reference, before));
    }
  }
}

TEST(EngineSnapshot, FirstDifferingTick) {
  struct Case {
    const char* name;
    void (*edit)(ModuleBuilder&);
    int64_t expected;
  };
  // StoredSynths: master 0 (tempo entries), PolySynth 1 (window 0..90),
  // MonoSynth 2 (window 4..80), PolySynth 3, Distortion 4.
  const Case cases[] = {
      {"nothing", [](ModuleBuilder&) {}, INT64_MAX},
      {"a pattern byte", [](ModuleBuilder& b) { b.SetByte(2, 57, 6, 99); }, 57},
      {"the earliest of two rows", [](ModuleBuilder& b) { b.SetByte(2, 57, 6, 99); b.SetByte(4, 0, 0, 3); }, 0},
      {"a tempo entry", [](ModuleBuilder& b) { b.machine(0).bpm[30] = 97; }, 30},
      {"a window's end", [](ModuleBuilder& b) { b.machine(2).endTick = 85; }, 81},
      {"a window's start", [](ModuleBuilder& b) { b.machine(2).startTick = 9; }, 4},
      {"a new connection", [](ModuleBuilder& b) { b.Connect(1, 4, 3); }, 0},
  };
  const std::vector<uint8_t> original = test::StoredSynths().Build();
  for (const Case& c : cases) {
    ModuleBuilder b = test::StoredSynths();
    c.edit(b);
    const std::vector<uint8_t> edited = b.Build();
    EXPECT_EQ(FirstDifferingTick(original.data(), edited.data()), c.expected) << c.name;
    EXPECT_EQ(FirstDifferingTick(edited.data(), original.data()), c.expected) << c.name << ", reversed";
  }
}

}  // namespace
}  // namespace kzt
