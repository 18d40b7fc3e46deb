// `kzt play` end to end: the real program under a pseudo-terminal with SDL's
// disk driver capturing what it plays. What it plays of a range must be the
// bytes `kzt render` writes for that range; loop passes, pauses and jumps
// must not change a byte of it; every way out restores the terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "renderer/wav_writer.h"
#include "tests/player/terminal_harness.h"

namespace kzt::test {
namespace {

// Six bars of eight ticks (2 261 frames each) with three named sections. The
// drum's noise makes every engine's place in the shared noise audible.
constexpr char kSong[] = R"(# Sections (bars):
#   0-1  intro   bass alone
#   2-3  verse   with the kick
#   4-5  outro
#
song bpm=130 tpb=9 bar=8 length=6
machine bass  PolySynth   window=0..6
machine kick  DrumSynth   window=2..6
machine echo  StereoDelay
machine bus   Distortion
route bass -> echo 200 -> bus
route kick -> bus
route bus -> master
set bass bend=128 wave1=saw wave2=square level1=200 level2=150 detune=128
set bass attack=0 decay=14 sustain=90 hold=0 release=6
set bass filter=lp cutoff=40 resonance=60 env_time=30 env_shape=200 env_depth=18
set kick sweep_pitch=70 tone_pitch=3 sweep_time=14 sweep_shape=254 tone_decay=90 noise_decay=20 noise_shape=200
set echo dry_l=230 dry_r=230 wet_l=100 wet_r=100 length_l=40 length_r=53 spare1=0 spare2=0 feedback_l=110 feedback_r=100
set bus drive=0 clip=250
set master tpb=9 bpm=130
pattern riff for bass step=2
  note
  A-3
  .
  C-4
  off
  E-4
  .
  A-4
  off
pattern four for kick step=4
  tone | noise
  220  | .
  .    | 90
  220  | .
  .    | 90
arrange  bass    kick
  0      riff*3  .
  2      .       four*2
)";

constexpr int kTickFrames = 2261;
constexpr int kBarTicks = 8;
constexpr size_t kFrameBytes = 4;
constexpr off_t kSecondBytes = kSampleRate * kFrameBytes;
constexpr size_t kMaxPreludeBytes = kSecondBytes;

struct Fixture {
  Fixture() : dir(MakeTempDir()), song(dir + "/demo.song"), capture(dir + "/capture.raw") {
    WriteFileBytes(song, std::vector<uint8_t>(kSong, kSong + sizeof kSong - 1));
    const CommandResult rendered = RunProgram({BinaryPath("kzt"), "render", song, "-o", dir + "/demo.wav"});
    EXPECT_EQ(rendered.status, 0) << rendered.err;
    const std::vector<uint8_t> wav = ReadFileBytes(dir + "/demo.wav");
    if (wav.size() > kWavHeaderSize) pcm.assign(wav.begin() + kWavHeaderSize, wav.end());
  }
  // The rendered bytes of ticks [from, to).
  std::vector<uint8_t> Range(int fromTick, int toTick) const {
    const size_t begin = static_cast<size_t>(fromTick) * kTickFrames * kFrameBytes;
    const size_t end = std::min(pcm.size(), static_cast<size_t>(toTick) * kTickFrames * kFrameBytes);
    return std::vector<uint8_t>(pcm.begin() + static_cast<long>(begin), pcm.begin() + static_cast<long>(end));
  }
  Env DiskDriver() const { return {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", capture}}; }
  std::vector<std::string> Play(std::vector<std::string> options) const {
    std::vector<std::string> argv{BinaryPath("kzt"), "play", song};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
  }

  std::string dir, song, capture;
  std::vector<uint8_t> pcm;
};

// The capture after SDL's prelude of silent device buffers: its first byte
// of sound is the first byte of `expected` (which must begin with sound).
std::vector<uint8_t> AfterPrelude(const std::vector<uint8_t>& capture, const std::vector<uint8_t>& expected) {
  const auto firstExpected = std::find_if(expected.begin(), expected.end(), [](uint8_t b) { return b != 0; });
  const size_t leadingZeros = static_cast<size_t>(firstExpected - expected.begin());
  const auto firstSound = std::find_if(capture.begin(), capture.end(), [](uint8_t b) { return b != 0; });
  size_t start = static_cast<size_t>(firstSound - capture.begin());
  if (start < leadingZeros || start - leadingZeros > kMaxPreludeBytes) return {};
  start -= leadingZeros;
  return std::vector<uint8_t>(capture.begin() + static_cast<long>(start), capture.end());
}

bool StartsWith(const std::vector<uint8_t>& data, size_t at, const std::vector<uint8_t>& part) {
  return data.size() >= at + part.size() && std::memcmp(data.data() + at, part.data(), part.size()) == 0;
}

bool AllZero(const std::vector<uint8_t>& data, size_t from) {
  return std::all_of(data.begin() + static_cast<long>(std::min(from, data.size())), data.end(),
                     [](uint8_t b) { return b == 0; });
}

// The last status line the program printed.
std::string LastStatus(const std::string& output) {
  const size_t end = output.rfind('\r');
  if (end == std::string::npos) return "";
  const size_t start = output.rfind('\r', end - 1);
  return output.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

TEST(KztPlay, ARangeSoundsExactlyAsRenderedThenTheProgramEnds) {
  const Fixture fixture;
  ASSERT_FALSE(fixture.pcm.empty());
  struct Case {
    std::vector<std::string> options;
    int fromTick, toTick;
  };
  const Case cases[] = {
      {{"--from", "2", "--to", "4"}, 2 * kBarTicks, 4 * kBarTicks},
      {{"--from", "1.3", "--to", "2.5"}, kBarTicks + 3, 2 * kBarTicks + 5},
      {{"--from", "@37"}, 37, 6 * kBarTicks},
      {{"--from", "@5", "--to", "@19", "--threads", "3"}, 5, 19},
      {{"--to", "1", "--mute", "echo"}, 0, kBarTicks},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.options[0] << " " << c.options[1]);
    std::vector<uint8_t> expected = fixture.Range(c.fromTick, c.toTick);
    if (std::find(c.options.begin(), c.options.end(), "--mute") != c.options.end()) {
      const CommandResult muted = RunProgram(
          {BinaryPath("kzt"), "render", fixture.song, "--mute", "echo", "--ticks", "8", "-o", fixture.dir + "/m.wav"});
      ASSERT_EQ(muted.status, 0) << muted.err;
      const std::vector<uint8_t> wav = ReadFileBytes(fixture.dir + "/m.wav");
      expected.assign(wav.begin() + kWavHeaderSize, wav.end());
      ASSERT_NE(expected, fixture.Range(0, kBarTicks)) << "muting the echo must change the sound";
    }
    PlayerOnTerminal play(fixture.DiskDriver(), fixture.dir + "/stderr.txt", fixture.Play(c.options));
    ASSERT_EQ(play.AwaitExit(120), 0) << play.output();
    EXPECT_TRUE(SameSettings(play.Settings(), play.initial())) << "terminal settings not restored";

    const std::vector<uint8_t> heard = AfterPrelude(ReadFileBytes(fixture.capture), expected);
    ASSERT_FALSE(heard.empty()) << "no sound after the prelude";
    EXPECT_TRUE(StartsWith(heard, 0, expected)) << "the capture is not the rendered range";
    EXPECT_TRUE(AllZero(heard, expected.size())) << "sound after the range's end";
  }
}

TEST(KztPlay, LoopPassesAreTheFirstPassByteForByte) {
  const Fixture fixture;
  const std::vector<uint8_t> pass = fixture.Range(kBarTicks, 3 * kBarTicks);
  PlayerOnTerminal play(fixture.DiskDriver(), fixture.dir + "/stderr.txt",
                        fixture.Play({"--from", "1", "--to", "3", "--loop"}));
  const off_t wanted = static_cast<off_t>(3 * pass.size() + kMaxPreludeBytes);
  ASSERT_TRUE(play.Await([&] { return FileSize(fixture.capture) >= wanted; }, 120)) << play.output();
  play.Type("q");
  ASSERT_EQ(play.AwaitExit(60), 0);
  EXPECT_TRUE(SameSettings(play.Settings(), play.initial()));

  const std::vector<uint8_t> heard = AfterPrelude(ReadFileBytes(fixture.capture), pass);
  ASSERT_GE(heard.size(), 2 * pass.size() + pass.size() / 2);
  EXPECT_TRUE(StartsWith(heard, 0, pass)) << "first pass";
  EXPECT_TRUE(StartsWith(heard, pass.size(), pass)) << "second pass";
  const std::vector<uint8_t> seam(heard.begin() + static_cast<long>(pass.size() - 4096),
                                  heard.begin() + static_cast<long>(pass.size() + 4096));
  std::vector<uint8_t> expectedSeam(pass.end() - 4096, pass.end());
  expectedSeam.insert(expectedSeam.end(), pass.begin(), pass.begin() + 4096);
  EXPECT_EQ(seam, expectedSeam) << "the seam is the end of the range followed by its start";
}

// A jump in the first pass leaves the loop unrecorded: the seam then takes a
// second engine fast-forwarded to the range's start, and from there every
// pass is the range again, without a gap.
TEST(KztPlay, LoopAfterAJumpRepeatsTheRangeWithoutAGap) {
  const Fixture fixture;
  // What is left of the range after the jump is longer than the writer's
  // lead, so the seam's engine is made ready while the range plays.
  const std::vector<uint8_t> pass = fixture.Range(kBarTicks, 6 * kBarTicks);
  // Snapshots every 0.3 s of song: the jump and the seam start from one.
  PlayerOnTerminal play(fixture.DiskDriver(), fixture.dir + "/stderr.txt",
                        fixture.Play({"--from", "1", "--to", "6", "--loop", "--snapshot-ms", "300"}));
  ASSERT_TRUE(play.Await([&] { return LastStatus(play.output()).find("intro") != std::string::npos; }, 60))
      << play.output();
  play.Type("]");
  ASSERT_TRUE(play.Await([&] { return LastStatus(play.output()).find("verse") != std::string::npos; }, 30))
      << play.output();
  const off_t atJump = FileSize(fixture.capture);
  ASSERT_TRUE(play.Await([&] { return FileSize(fixture.capture) >= atJump + static_cast<off_t>(4 * pass.size()); },
                         120));
  play.Type("q");
  ASSERT_EQ(play.AwaitExit(60), 0);

  const std::vector<uint8_t> heard = ReadFileBytes(fixture.capture);
  const auto first = std::search(heard.begin(), heard.end(), pass.begin(), pass.end());
  ASSERT_NE(first, heard.end()) << "the range is never heard whole";
  const size_t at = static_cast<size_t>(first - heard.begin());
  EXPECT_TRUE(StartsWith(heard, at + pass.size(), pass)) << "the pass after the seam differs";
  EXPECT_TRUE(StartsWith(heard, at + 2 * pass.size(), pass)) << "the recorded pass differs";
}

TEST(KztPlay, PauseAndResumeLoseNoAudio) {
  const Fixture fixture;
  const std::vector<uint8_t> expected = fixture.Range(0, 6 * kBarTicks);
  PlayerOnTerminal play(fixture.DiskDriver(), fixture.dir + "/stderr.txt", fixture.Play({}));
  ASSERT_TRUE(play.Await([&] { return FileSize(fixture.capture) >= static_cast<off_t>(expected.size() / 3); }, 60));
  play.Type(" ");
  ASSERT_TRUE(play.Await([&] { return LastStatus(play.output()).find("(paused)") != std::string::npos; }, 30))
      << play.output();
  const off_t atPause = FileSize(fixture.capture);
  // The disk driver goes on writing while paused: silence.
  ASSERT_TRUE(play.Await([&] { return FileSize(fixture.capture) >= atPause + kSecondBytes; }, 30));
  play.Type(" ");
  ASSERT_EQ(play.AwaitExit(120), 0) << play.output();
  EXPECT_TRUE(SameSettings(play.Settings(), play.initial()));

  // The capture is the song with one stretch of silence put into it.
  const std::vector<uint8_t> heard = AfterPrelude(ReadFileBytes(fixture.capture), expected);
  ASSERT_GT(heard.size(), expected.size() + kSecondBytes);
  size_t split = 0;
  while (split < expected.size() && heard[split] == expected[split]) ++split;
  split -= split % kFrameBytes;
  ASSERT_LT(split, expected.size()) << "no pause in the capture";
  const std::vector<uint8_t> rest(expected.begin() + static_cast<long>(split), expected.end());
  bool found = false;
  for (size_t gap = 0; !found && split + gap + rest.size() <= heard.size(); gap += kFrameBytes) {
    if (heard[split + gap] != rest[0] && heard[split + gap] != 0) break;  // only silence may be put in
    found = StartsWith(heard, split + gap, rest);
  }
  EXPECT_TRUE(found) << "after the pause the song does not go on where it stopped";
}

TEST(KztPlay, KeysJumpBetweenSectionsRestartAndAreOtherwiseIgnored) {
  const Fixture fixture;
  PlayerOnTerminal play({{"SDL_AUDIODRIVER", "dummy"}}, fixture.dir + "/stderr.txt",
                        fixture.Play({"--from", "@2", "--loop"}));
  const auto awaitSection = [&](const char* name) {
    return play.Await([&] { return LastStatus(play.output()).find(name) != std::string::npos; }, 30);
  };
  ASSERT_TRUE(awaitSection("intro")) << play.output();
  play.Type("]");
  ASSERT_TRUE(awaitSection("verse")) << play.output();
  play.Type("]");
  ASSERT_TRUE(awaitSection("outro")) << play.output();
  play.Type("[");
  ASSERT_TRUE(awaitSection("intro")) << play.output();  // the section before the verse
  play.Type("]]");
  ASSERT_TRUE(awaitSection("outro")) << play.output();
  play.Type("r");
  ASSERT_TRUE(awaitSection("intro")) << play.output();
  play.Type("x\x1b[A5");  // a letter, an arrow key, a digit
  EXPECT_EQ(play.AwaitExit(1), -1) << "an ordinary key stopped the program";
  play.Type("q");
  EXPECT_EQ(play.AwaitExit(60), 0);
}

TEST(KztPlay, EveryWayOutRestoresTheTerminal) {
  const Fixture fixture;
  struct Case {
    const char* key;  // typed when not null
    int signal;       // sent otherwise
  };
  const Case cases[] = {{"q", 0}, {"\x1b", 0}, {nullptr, SIGINT}, {nullptr, SIGTERM}, {nullptr, SIGHUP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key ? c.key : strsignal(c.signal));
    PlayerOnTerminal play({{"SDL_AUDIODRIVER", "dummy"}}, fixture.dir + "/stderr.txt", fixture.Play({"--loop"}));
    ASSERT_TRUE(play.Await([&] { return play.output().find("bar") != std::string::npos; }, 30)) << play.output();
    EXPECT_EQ(play.Settings().c_lflag & (ICANON | ECHO), 0u) << "not in key mode while playing";
    if (c.key) {
      play.Type(c.key);
    } else {
      kill(play.pid(), c.signal);
    }
    EXPECT_EQ(play.AwaitExit(60), 0);
    EXPECT_TRUE(SameSettings(play.Settings(), play.initial())) << "terminal settings not restored";
  }
}

// The fixture with the bass filter opened: a different sound from tick 0 on.
// The song with the kick's first hit tuned down: the first difference lies in
// bar 2, so the new version starts from a snapshot of the playing one.
std::string EditedSong() {
  std::string text = kSong;
  const std::string from = "  220  | .", to = "  160  | .";
  text.replace(text.find(from), from.size(), to);
  return text;
}

void SaveByRename(const std::string& path, const std::string& text) {
  WriteFileBytes(path + ".new", std::vector<uint8_t>(text.begin(), text.end()));
  ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
}

TEST(KztPlay, WatchSwitchesToTheSavedSongAtATickAndPlaysOnThroughAMistake) {
  const Fixture fixture;
  const std::vector<uint8_t> oldPass = fixture.Range(0, 6 * kBarTicks);
  const std::string editedPath = fixture.dir + "/edited.song";
  const std::string edited = EditedSong();
  WriteFileBytes(editedPath, std::vector<uint8_t>(edited.begin(), edited.end()));
  ASSERT_EQ(RunProgram({BinaryPath("kzt"), "render", editedPath, "-o", fixture.dir + "/edited.wav"}).status, 0);
  const std::vector<uint8_t> editedWav = ReadFileBytes(fixture.dir + "/edited.wav");
  const std::vector<uint8_t> newPass(editedWav.begin() + kWavHeaderSize, editedWav.end());
  ASSERT_EQ(newPass.size(), oldPass.size());
  ASSERT_NE(newPass, oldPass);

  // Snapshots every 0.3 s of song, so the saved version starts from one.
  PlayerOnTerminal play(fixture.DiskDriver(), fixture.dir + "/stderr.txt",
                        fixture.Play({"--loop", "--watch", "--snapshot-ms", "300"}));
  // Every wait is for something to happen, with room for a loaded machine:
  // the capture grows in real time, the switch comes when the new song has
  // been rendered up to the tick being played.
  constexpr double kPatienceSeconds = 180;
  const size_t passBytes = oldPass.size();
  const auto awaitCapture = [&](off_t bytes) {
    return play.Await([&] { return FileSize(fixture.capture) >= bytes; }, kPatienceSeconds);
  };
  // Where the capture (after the prelude) stops being the old song, or
  // nothing while it is the old song throughout.
  std::vector<uint8_t> heard;
  size_t parted = 0;
  off_t lookedAt = 0;
  const auto newSongHeard = [&] {
    // Read again after a quarter of a second of sound, not on every poll.
    if (FileSize(fixture.capture) < lookedAt + kSecondBytes / 4) return false;
    lookedAt = FileSize(fixture.capture);
    heard = AfterPrelude(ReadFileBytes(fixture.capture), oldPass);
    for (parted = 0; parted < heard.size() && heard[parted] == oldPass[parted % passBytes];) ++parted;
    return parted + passBytes < heard.size();  // a switch is judged on a pass of what follows
  };
  ASSERT_TRUE(awaitCapture(static_cast<off_t>(passBytes + kMaxPreludeBytes))) << play.output();
  SaveByRename(fixture.song, edited);
  const off_t afterSave = FileSize(fixture.capture);
  ASSERT_TRUE(play.Await(newSongHeard, kPatienceSeconds)) << "the saved song was never heard\n" << play.output();
  const off_t atSwitch = FileSize(fixture.capture);
  ASSERT_TRUE(awaitCapture(atSwitch + static_cast<off_t>(2 * passBytes))) << play.output();

  // A mistake on a new last line: reported with its place, the sound goes on.
  const size_t lines = static_cast<size_t>(std::count(edited.begin(), edited.end(), '\n'));
  std::string broken = edited + "route bass -> nowhere\n";
  std::ofstream(fixture.song, std::ios::trunc) << broken;
  const std::string where = fixture.song + ":" + std::to_string(lines + 1) + ":";
  ASSERT_TRUE(play.Await([&] { return play.output().find(where) != std::string::npos; }, kPatienceSeconds))
      << play.output();
  const off_t afterMistake = FileSize(fixture.capture);
  ASSERT_TRUE(awaitCapture(afterMistake + static_cast<off_t>(passBytes)));
  play.Type("q");
  ASSERT_EQ(play.AwaitExit(60), 0);
  EXPECT_TRUE(SameSettings(play.Settings(), play.initial()));

  // The capture: passes of the old song, then from the start of some tick
  // (after a short cross-fade) the new one, pass after pass.
  lookedAt = 0;
  ASSERT_TRUE(newSongHeard());
  const size_t tickBytes = kTickFrames * kFrameBytes;
  EXPECT_GE(parted + kMaxPreludeBytes, static_cast<size_t>(afterSave)) << "the switch came before the save";
  size_t at = parted / tickBytes * tickBytes + 441 * kFrameBytes;
  size_t passes = 0;
  while (at + passBytes / 2 < heard.size()) {
    const size_t inPass = at % passBytes;
    const size_t length = std::min(passBytes - inPass, heard.size() - at);
    ASSERT_EQ(std::memcmp(heard.data() + at, newPass.data() + inPass, length), 0)
        << "not the new song at byte " << at << " of the capture";
    at += length;
    ++passes;
  }
  EXPECT_GE(passes, 3u) << "the new song did not play on through the mistake";
}

// A song given as a symlink: every way of saving the link or what it points
// to must be seen. Each step writes a mistake on a line of its own, so the
// message naming that line shows that the step's save was picked up.
TEST(KztPlay, WatchSeesEverySaveThroughASymlink) {
  const Fixture fixture;
  const std::string songs = fixture.dir + "/songs", other = fixture.dir + "/other", link = fixture.dir + "/link.song";
  ASSERT_EQ(mkdir(songs.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  const std::string target = songs + "/real.song", second = other + "/second.song", hop = other + "/hop.song";
  const auto write = [](const std::string& path, const std::string& text) {
    WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
  };
  write(target, kSong);
  ASSERT_EQ(symlink("songs/real.song", link.c_str()), 0);
  const size_t lines = static_cast<size_t>(std::count(kSong, kSong + sizeof kSong - 1, '\n'));
  // The song with a mistake on line `lines + 1 + step`.
  const auto broken = [&](int step) {
    return std::string(kSong) + std::string(static_cast<size_t>(step), '\n') + "route bass -> nowhere\n";
  };
  const auto relink = [&](const char* to) {
    const std::string temporary = link + ".tmp";
    ASSERT_EQ(symlink(to, temporary.c_str()), 0);
    ASSERT_EQ(rename(temporary.c_str(), link.c_str()), 0);
  };
  struct Step {
    const char* what;
    std::function<void(const std::string&)> save;  // given the new text
  };
  const Step steps[] = {
      {"the target edited in place", [&](const std::string& text) { write(target, text); }},
      {"the target replaced by rename", [&](const std::string& text) { SaveByRename(target, text); }},
      {"a write through the link", [&](const std::string& text) { std::ofstream(link, std::ios::trunc) << text; }},
      {"the target deleted and made again",
       [&](const std::string& text) {
         ASSERT_EQ(unlink(target.c_str()), 0);
         write(target, text);
       }},
      {"the link made again to a file in another folder",
       [&](const std::string& text) {
         write(second, text);
         ASSERT_EQ(unlink(link.c_str()), 0);
         ASSERT_EQ(symlink("other/second.song", link.c_str()), 0);
       }},
      {"the new target edited in place", [&](const std::string& text) { write(second, text); }},
      {"the link replaced by rename, to a link to the first target",
       [&](const std::string& text) {
         write(target, text);
         ASSERT_EQ(symlink("../songs/real.song", hop.c_str()), 0);
         relink("other/hop.song");
       }},
      {"the last target of two links edited in place", [&](const std::string& text) { write(target, text); }},
      {"the middle link pointed at another file",
       [&](const std::string& text) {
         write(second, text);
         ASSERT_EQ(unlink(hop.c_str()), 0);
         ASSERT_EQ(symlink("second.song", hop.c_str()), 0);
       }},
  };
  PlayerOnTerminal play({{"SDL_AUDIODRIVER", "dummy"}}, fixture.dir + "/stderr.txt",
                        {BinaryPath("kzt"), "play", link, "--loop", "--watch"});
  ASSERT_TRUE(play.Await([&] { return play.output().find("bar") != std::string::npos; }, 60)) << play.output();
  int step = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.save(broken(step));
    const std::string where = link + ":" + std::to_string(lines + 1 + static_cast<size_t>(step)) + ":";
    ASSERT_TRUE(play.Await([&] { return play.output().find(where) != std::string::npos; }, 30))
        << "the save was not seen\n" << play.output();
    ++step;
  }
  // Mended through the link: the message is cleared.
  SaveByRename(second, kSong);
  ASSERT_TRUE(play.Await([&] { return play.output().find("\n\x1b[2K\x1b[1A\r") != std::string::npos; }, 30))
      << play.output();
  play.Type("q");
  EXPECT_EQ(play.AwaitExit(60), 0);
}

TEST(KztPlay, BadArgumentsAndAMissingDeviceFailLikeTheOtherTools) {
  const Fixture fixture;
  struct Case {
    std::vector<std::string> options;
    Env env;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {{"--from", "x"}, {}, 2, "kzt play: --from needs BAR, BAR.TICK or @TICK"},
      {{"--from", "7"}, {}, 2, "kzt play: --from needs BAR, BAR.TICK or @TICK"},
      {{"--from", "3", "--to", "3"}, {}, 2, "kzt play: nothing to play"},
      {{"--to", "2.x"}, {}, 2, "kzt play: --to needs BAR, BAR.TICK or @TICK"},
      {{"--from", "2.4", "--to", "@20"}, {}, 2, "kzt play: nothing to play"},
      {{"--threads", "0"}, {}, 2, "kzt play: --threads needs a number"},
      {{"--solo", "nobody"}, {}, 2, "kzt play: no machine 'nobody'"},
      {{"--wobble"}, {}, 2, "kzt play: unknown option '--wobble'"},
      {{}, {{"SDL_AUDIODRIVER", "no-such-driver"}}, 1, "kzt play: cannot open the sound device: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ScopedEnv env(c.env);
    const CommandResult result = RunProgram(fixture.Play(c.options));
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace kzt::test
