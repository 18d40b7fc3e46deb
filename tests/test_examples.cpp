// The example songs: each compiles, renders to sound that is neither silent
// nor clipped flat, lasts 16 to 32 bars and says what to listen for; together
// they use every machine type, a slot of type 6 and a tempo change in the
// master track.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/module_format.h"
#include "renderer/wav_writer.h"
#include "song/compiler.h"
#include "tests/test_support.h"
#include "tools/play_timeline.h"

namespace kzt::test {
namespace {

TEST(Examples, EachCompilesRendersAndTogetherTheyShowEveryMachineType) {
  std::vector<std::string> songs;
  for (const std::string& name : ListDir(SourcePath("examples"))) {
    // The length test comes first because `size() - 5` is unsigned and would wrap for shorter
    // names; it also rejects a file called just ".song".
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".song") == 0) songs.push_back(name);
  }
  ASSERT_EQ(songs.size(), 4u);

  // Both results gather over all songs and are checked after the loop, so no single song has to
  // use every type or change tempo.
  std::set<int> types;
  bool tempoChange = false;
  const std::string dir = MakeTempDir();
  for (const std::string& name : songs) {
    SCOPED_TRACE(name);
    const std::string song = SourcePath("examples/" + name);
    const std::vector<uint8_t> sourceBytes = ReadFileBytes(song);
    const std::string source(sourceBytes.begin(), sourceBytes.end());
    EXPECT_NE(source.find("Listen for"), std::string::npos) << "no comment on what to listen for";

    const std::string module = dir + "/" + name + ".kzt";
    const CommandResult compiled = RunProgram({BinaryPath("kzt"), "compile", song, "-o", module});
    ASSERT_EQ(compiled.status, 0) << compiled.err;
    const std::vector<uint8_t> bytes = ReadFileBytes(module);
    TestEngine test(bytes);
    const Engine& engine = test.engine;
    // Starts at 1 because machine 0 is the master, whose type is not in the set compared at the
    // end.
    for (int i = 1; i < engine.MachineCount; ++i) types.insert(engine.machineTypes[i]);
    for (int i = 0; i < engine.masterTrack.length; ++i) {
      const uint8_t bpm = engine.masterTrack.bpm[i], tpb = engine.masterTrack.tpb[i];
      // An entry that only restates the tempo the engine already holds does not count as a change.
      if ((bpm != kNoChange && bpm != engine.BPM) || (tpb != kNoChange && tpb != engine.TPB)) tempoChange = true;
    }
    // Compiled again in process for `barTicks`, from which the timeline gets the ticks per bar.
    // With 16 ticks per bar, the song must last 256 to 512 ticks.
    song::CompiledSong compiledSong;
    std::vector<song::Diagnostic> errors;
    ASSERT_TRUE(song::CompileSong(source, &compiledSong, &errors));
    const tool::Timeline timeline = tool::TimelineFromSource(source, compiledSong.barTicks);
    EXPECT_GE(engine.SongLength, 16 * timeline.ticksPerBar);
    EXPECT_LE(engine.SongLength, 32 * timeline.ticksPerBar);

    const CommandResult rendered = RunProgram({BinaryPath("kzt"), "render", song, "-o", dir + "/" + name + ".wav"});
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    const std::vector<uint8_t> wav = ReadFileBytes(dir + "/" + name + ".wav");
    ASSERT_GT(wav.size(), kWavHeaderSize);
    // Loud somewhere, and not pinned at full scale for long.
    int peak = 0;
    size_t fullScale = 0;
    for (size_t at = kWavHeaderSize; at + 1 < wav.size(); at += 2) {
      // Samples are stored low byte first, and the cast restores the sign: bytes 00 80 give
      // 0x8000, or -32768. `abs` works on an int, so 32768 does not overflow.
      const int sample = std::abs(static_cast<int16_t>(wav[at] | (wav[at + 1] << 8)));
      peak = std::max(peak, sample);
      // Counts both extremes, since -32768 has magnitude 32768. Left and right samples are counted
      // alike, and up to 99 in a song are tolerated.
      if (sample >= 32767) ++fullScale;
    }
    EXPECT_GT(peak, 3000) << "hardly any sound";
    EXPECT_LT(fullScale, 100u) << "clipped";
  }
  const std::set<int> every = {kDrumSynth, kDistortion, kMonoSynth, kFilter, kStereoDelay, 6,
                               kPolySynth, kChorus,     kEqualizer};
  // Equality works both ways: a missing type fails, and so does one not listed here.
  EXPECT_EQ(types, every);
  EXPECT_TRUE(tempoChange) << "no tempo change in any master track";
}

}  // namespace
}  // namespace kzt::test
