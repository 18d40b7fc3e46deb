// Bad input through the real programs: broken modules, unreadable paths,
// outputs that cannot be written, song sources with mistakes. Each failure
// must be one line on stderr that names the file and the fault, exit status
// 1 (validate: 2 when the file cannot be read at all), and leave nothing
// behind: no new file, and an earlier output exactly as it was. The fuzz
// corpora are replayed here too, so every fuzz finding stays a test.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <functional>
#include <locale.h>

#include "engine/module_builder.h"
#include "tests/fuzz/fuzz_checks.h"
#include "tests/test_support.h"

namespace kzt {
namespace {

using test::BinaryPath;
using test::CommandResult;
using test::MakeTempDir;
using test::ReadFileBytes;
using test::ListDir;
using test::RunProgram;
using test::SmallModule;
using test::WriteFileBytes;

const std::vector<uint8_t> kEarlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

// The lines of stderr; a program that ends a progress line first may start
// with an empty one, which is not counted.
std::vector<std::string> ErrorLines(const std::string& err) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    if (end > start) lines.push_back(err.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

constexpr char kSmallSong[] =
    "song bpm=120 tpb=4 length=@8\n"
    "machine lead PolySynth tracks=1\n"
    "route lead -> master\n"
    "set lead wave1=saw level1=200 attack=1 decay=10 sustain=128 release=5\n";

// True when `text` is well-formed UTF-8 of printable characters only.
bool IsPrintableUtf8(const std::string& text) {
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (utf8 == nullptr) return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
  const locale_t previous = uselocale(utf8);
  std::mbstate_t state{};
  bool printable = true;
  for (size_t i = 0; i < text.size() && printable;) {
    wchar_t c = 0;
    const size_t length = std::mbrtowc(&c, text.data() + i, text.size() - i, &state);
    printable = length != 0 && length <= text.size() - i && iswprint(static_cast<wint_t>(c)) && c != 0xFEFF;
    i += printable ? length : 0;
  }
  uselocale(previous);
  freelocale(utf8);
  return printable;
}

class BadInput : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempDir(); }
  CommandResult Kzt(std::vector<std::string> args, const test::RunOptions& options = {}) {
    args.insert(args.begin(), BinaryPath("kzt"));
    return RunProgram(args, options);
  }
  std::string dir_;
};

// Every way a module can break a rule, through each command that reads one.
TEST_F(BadInput, BrokenModulesGiveOneLineAndLeaveNothingBehind) {
  using Edit = std::function<void(std::vector<uint8_t>&)>;
  struct Case {
    const char* name;
    Edit breakIt;        // applied to SmallModule(), unless `whole` is given
    std::function<std::vector<uint8_t>()> whole;
    const char* fault;   // "offset N: message", as printed after the path
  };
  const auto set = [](size_t at, uint8_t value) -> Edit { return [=](auto& m) { m[at] = value; }; };
  const Case cases[] = {
      {"empty file", [](auto& m) { m.clear(); }, {}, "offset 0: header runs past the end of the module (0 bytes; needs 11)"},
      {"truncated header", [](auto& m) { m.resize(7); }, {}, "offset 0: header runs past the end of the module (7 bytes"},
      {"truncated record", [](auto& m) { m.pop_back(); }, {}, "offset 119: machine 2 pattern runs past the end"},
      {"trailing bytes", [](auto& m) { m.push_back(0); }, {}, "offset 122: 1 bytes after the last machine record"},
      {"signature", set(0, 'k'), {}, "offset 0: signature is not \"KZD\" followed by a zero byte"},
      {"no machines", set(10, 0), {}, "offset 10: machine count is 0"},
      {"second master", {}, [] {
         ModuleBuilder b(130, 9, 1);
         b.AddMaster();
         b.AddMachine(kFilter, 1);
         b.AddMaster();  // a well-formed master record at index 2
         return b.Build();
       }, "offset 13: machine 2 has type 0; only machine 0 may be the master"},
      {"order not ending in 0", set(16, 2), {}, "offset 16: processing order does not end with machine 0"},
      {"order names machine 3", set(14, 3), {}, "offset 14: processing order entry 0 names machine 3 (only 3 machines)"},
      {"connection source 7", set(18, 7), {}, "offset 18: connection 0 has source 7 (only 3 machines)"},
      {"connection destination 3", set(22, 3), {}, "offset 22: connection 1 has destination 3 (only 3 machines)"},
      {"track count 11", set(35, 11), {}, "offset 35: machine 1 has track count 11 (at most 10)"},
      {"row count past the end", [](auto& m) { m[33] = 0xFF; m[34] = 0x7F; }, {},
       "offset 36: machine 1 pattern runs past the end of the module (122 bytes; needs 622609)"},
      {"header BPM 0", set(4, 0), {}, "offset 4: BPM is 0"},
      {"header TPB 0", set(5, 0), {}, "offset 5: TPB is 0"},
      {"master track BPM 0", set(28, 0), {}, "offset 28: master track BPM entry 0 is 0"},
      {"master track TPB 0", set(27, 0), {}, "offset 27: master track TPB entry 0 is 0"},
      {"header tempo over 88200 frames", [](auto& m) { m[4] = 1; m[5] = 29; }, {},
       "offset 4: tempo 1 BPM x 29 TPB needs 91241 frames per tick (at most 88200)"},
      {"master tempo over 88200 frames", {}, [] {
         ModuleBuilder b(30, 1, 2);  // 88 200 frames per tick: the slowest allowed
         b.AddMaster({255, 255}, {255, 255}, {255, 29});
         return b.Build();
       }, "offset 21: tempo 29 BPM x 1 TPB needs 91241 frames per tick (at most 88200)"},
      {"master tempo over twice the header's", set(28, 60), {},
       "offset 28: tempo 60 BPM x 9 TPB needs 4900 frames per tick, more than twice the header's 2261"},
  };
  // Every command that reads a module fails the same way.
  const std::vector<std::vector<std::string>> commands = {
      {"validate"}, {"info"}, {"render", "-o", "out.wav"}, {"decompile", "-o", "out.wav"}};
  for (const Case& c : cases) {
    std::vector<uint8_t> module = SmallModule();
    if (c.whole) module = c.whole();
    if (c.breakIt) c.breakIt(module);
    const std::string path = dir_ + "/case.kzt";
    WriteFileBytes(path, module);
    for (const auto& command : commands) {
      SCOPED_TRACE(std::string(c.name) + ": kzt " + command[0]);
      WriteFileBytes(dir_ + "/out.wav", kEarlier);
      std::vector<std::string> args = {command[0], path};
      args.insert(args.end(), command.begin() + 1, command.end());
      test::RunOptions options;
      options.workDir = dir_;
      const CommandResult result = Kzt(args, options);
      EXPECT_EQ(result.status, 1);
      const auto lines = ErrorLines(result.err);
      ASSERT_EQ(lines.size(), 1u) << result.err;
      // render takes any file without the signature and without a NUL byte for
      // a song source, so it reports an empty file as an empty song.
      const bool emptySong = command[0] == "render" && module.empty();
      EXPECT_TRUE(StartsWith(lines[0], emptySong ? path + ":1:1: the song needs a 'song" : path + ": " + c.fault))
          << lines[0];
      EXPECT_EQ(ReadFileBytes(dir_ + "/out.wav"), kEarlier);
      EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"case.kzt", "out.wav"}));
    }
  }
}

TEST_F(BadInput, ModulePathThatCannotBeRead) {
  ASSERT_EQ(mkdir((dir_ + "/folder.kzt").c_str(), 0755), 0);
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {{dir_ + "/folder.kzt", "is a directory"}, {dir_ + "/missing.kzt", "No such file or directory"}};
  // validate tells "cannot read" (2) from "invalid" (1); the others fail with 1.
  const std::vector<std::pair<std::vector<std::string>, int>> commands = {
      {{"validate"}, 2}, {{"info"}, 1}, {{"render", "-o", "out.wav"}, 1}, {{"decompile", "-o", "out.wav"}, 1},
      {{"compile", "-o", "out.wav"}, 1}};
  for (const Case& c : cases) {
    for (const auto& [command, status] : commands) {
      SCOPED_TRACE(c.path + ": kzt " + command[0]);
      WriteFileBytes(dir_ + "/out.wav", kEarlier);
      std::vector<std::string> args = {command[0], c.path};
      args.insert(args.end(), command.begin() + 1, command.end());
      test::RunOptions options;
      options.workDir = dir_;
      const CommandResult result = Kzt(args, options);
      EXPECT_EQ(result.status, status);
      EXPECT_EQ(result.err, c.path + ": " + c.reason + "\n");
      EXPECT_EQ(ReadFileBytes(dir_ + "/out.wav"), kEarlier);
      EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"folder.kzt", "out.wav"}));
    }
  }
}

// A song with one mistake of each kind, compiled and rendered.
TEST_F(BadInput, SongWithAMistakeGivesOneLine) {
  struct Case {
    const char* name;
    const char* text;
    const char* fault;  // "LINE:COLUMN: message", as printed after the path
  };
  const std::string head = "song bpm=120 tpb=4 length=@8\nmachine lead PolySynth tracks=1\n";
  const Case cases[] = {
      {"not a statement", "route lead -> master\nhello there\n", "4:1: expected a statement"},
      {"unknown machine", "route lead -> bass\n", "3:15: unknown machine 'bass'"},
      {"value out of range", "route lead -> master\nset lead cutoff=300\n", "4:17: cutoff value 300 is outside 0..254"},
      {"not a note", "route lead -> master\npattern p for lead\n  note1\n  C-4\n  X-9\narrange lead\n  0 p\n",
       "7:3: 'X-9' is not a note"},
      {"routes in a cycle",
       "machine a Distortion\nmachine b Filter\nroute lead -> a\nroute a -> b\nroute b -> a\nroute b -> master\n",
       "7:12: route b -> a closes a cycle"},
      {"master tempo too slow", "route lead -> master\nset master bpm=10\n", "4:12: at tick 0 the tempo 10 bpm x 4 tpb"},
  };
  struct Whole {
    const char* name;
    const char* text;
    const char* fault;
  };
  const Whole wholes[] = {
      {"no song statement", "machine lead PolySynth tracks=1\nroute lead -> master\n",
       "1:1: the song needs a 'song bpm=... tpb=... length=...' statement"},
      {"tick longer than 88200 frames", "song bpm=1 tpb=1 length=@8\n", "1:1: bpm x tpb is 1"},
  };
  std::vector<std::pair<std::string, std::string>> songs;  // text, fault
  for (const Case& c : cases) songs.push_back({head + c.text, c.fault});
  for (const Whole& w : wholes) songs.push_back({w.text, w.fault});

  const std::string path = dir_ + "/case.song";
  for (const auto& [text, fault] : songs) {
    WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    for (const char* command : {"compile", "render"}) {
      SCOPED_TRACE(fault + std::string(": kzt ") + command);
      WriteFileBytes(dir_ + "/out.kzt", kEarlier);
      test::RunOptions options;
      options.workDir = dir_;
      const CommandResult result = Kzt({command, path, "-o", "out.kzt"}, options);
      EXPECT_EQ(result.status, 1);
      const auto lines = ErrorLines(result.err);
      ASSERT_EQ(lines.size(), 1u) << result.err;
      EXPECT_TRUE(StartsWith(lines[0], path + ":" + fault)) << lines[0];
      EXPECT_EQ(ReadFileBytes(dir_ + "/out.kzt"), kEarlier);
      EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"case.song", "out.kzt"}));
    }
  }
}

// A small tmpfs, filled to the last page, standing for a full disk. Where
// mounting is not allowed, a file-size limit of 0 bytes stands in for it.
class FullDisk {
 public:
  explicit FullDisk(const std::string& dir) : dir_(dir) {
    mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0;
  }
  ~FullDisk() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  // Writes the earlier output, then fills what space is left.
  void Prepare(const std::string& earlierName) {
    WriteFileBytes(dir_ + "/" + earlierName, kEarlier);
    written_.push_back(earlierName);
    if (!mounted_) return;
    written_.push_back("filler");
    std::FILE* filler = std::fopen((dir_ + "/filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    std::setvbuf(filler, nullptr, _IONBF, 0);
    const std::vector<char> chunk(4096, 'x');
    while (std::fwrite(chunk.data(), 1, chunk.size(), filler) == chunk.size()) {
    }
    while (std::fwrite(chunk.data(), 1, 1, filler) == 1) {
    }
    std::fclose(filler);
  }
  // Removes everything Prepare wrote.
  void Clear() {
    for (const std::string& name : written_) std::remove((dir_ + "/" + name).c_str());
    written_.clear();
  }
  std::vector<std::string> Contents(const std::string& earlierName) const {
    return mounted_ ? std::vector<std::string>{"filler", earlierName} : std::vector<std::string>{earlierName};
  }
  void Limit(test::RunOptions* options) const {
    if (!mounted_) options->fileSizeLimit = 0;
  }
  const char* Reason() const { return mounted_ ? "No space left on device" : "File too large"; }
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::vector<std::string> written_;
};

// Outputs that cannot be written, for each command that writes a file.
TEST_F(BadInput, OutputThatCannotBeWritten) {
  const std::string module = dir_ + "/in.kzt";
  const std::string song = dir_ + "/in.song";
  WriteFileBytes(module, SmallModule());
  WriteFileBytes(song, std::vector<uint8_t>(kSmallSong, kSmallSong + sizeof kSmallSong - 1));
  WriteFileBytes(dir_ + "/plain", kEarlier);  // a regular file used as a directory
  const std::string diskDir = dir_ + "/disk";
  ASSERT_EQ(mkdir(diskDir.c_str(), 0755), 0);
  FullDisk disk(diskDir);
  if (!disk.mounted()) std::fprintf(stderr, "tmpfs cannot be mounted here: a file-size limit stands in for a full disk\n");

  struct Writer {
    const char* command;
    std::string input;
  };
  const Writer writers[] = {{"render", module}, {"render", song}, {"compile", song}, {"decompile", module}};
  struct Target {
    std::string path;
    std::string reason;  // empty: the full disk's
  };
  const Target targets[] = {
      {"/proc/kzt-bad-input.out", ""},              // a directory nobody can create files in
      {dir_ + "/plain/out", "Not a directory"},     // the parent is a regular file
      {"/dev/full", "No space left on device"},     // a device: written in place, never replaced
      {diskDir + "/out", ""},
  };
  for (const Writer& writer : writers) {
    for (const Target& target : targets) {
      SCOPED_TRACE(std::string("kzt ") + writer.command + " " + writer.input + " -o " + target.path);
      const bool onDisk = target.path == diskDir + "/out";
      if (onDisk) {
        disk.Prepare("out");
        if (HasFatalFailure()) return;
      }
      test::RunOptions options;
      options.workDir = dir_;
      if (onDisk) disk.Limit(&options);
      const CommandResult result = Kzt({writer.command, writer.input, "-o", target.path}, options);
      EXPECT_EQ(result.status, 1);
      const auto lines = ErrorLines(result.err);
      ASSERT_EQ(lines.size(), 1u) << result.err;
      const std::string prefix = "kzt " + std::string(writer.command) + ": cannot write \"" + target.path + "\": ";
      EXPECT_TRUE(StartsWith(lines[0], prefix)) << lines[0];
      if (!target.reason.empty() || onDisk) {
        EXPECT_EQ(lines[0], prefix + (onDisk ? disk.Reason() : target.reason));
      }
      if (onDisk) {
        EXPECT_EQ(ReadFileBytes(diskDir + "/out"), kEarlier);
        EXPECT_EQ(ListDir(diskDir), disk.Contents("out"));
        disk.Clear();
      }
      struct stat info;
      ASSERT_EQ(stat("/dev/full", &info), 0);
      EXPECT_TRUE(S_ISCHR(info.st_mode));
      EXPECT_EQ(ReadFileBytes(dir_ + "/plain"), kEarlier);
      EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"disk", "in.kzt", "in.song", "plain"}));
    }
  }

  // The renderer writes into its working directory.
  struct RendererCase {
    std::string workDir;
    bool onDisk;
  };
  for (const RendererCase& c : {RendererCase{"/proc", false}, RendererCase{diskDir, true}}) {
    SCOPED_TRACE("renderer in " + c.workDir);
    if (c.onDisk) {
      disk.Prepare("tovrik__orvanta.wav");
      if (HasFatalFailure()) return;
    }
    test::RunOptions options;
    options.workDir = c.workDir;
    if (c.onDisk) disk.Limit(&options);
    const CommandResult result = RunProgram({BinaryPath("renderer")}, options);
    EXPECT_EQ(result.status, 1);
    const auto lines = ErrorLines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_TRUE(StartsWith(lines[0], "renderer: cannot write \"tovrik__orvanta.wav\": ")) << lines[0];
    if (c.onDisk) {
      EXPECT_EQ(lines[0], std::string("renderer: cannot write \"tovrik__orvanta.wav\": ") + disk.Reason());
      EXPECT_EQ(ReadFileBytes(diskDir + "/tovrik__orvanta.wav"), kEarlier);
      EXPECT_EQ(ListDir(diskDir), disk.Contents("tovrik__orvanta.wav"));
      disk.Clear();
    }
  }
}

// Garbage in gives bounded, printable errors: at most 20 lines and a last
// one that says the rest is left out, every byte shown readably, no line
// longer than a screenful; an endless device is refused at the size limit.
TEST_F(BadInput, GarbageGivesBoundedReadableErrors) {
  // 256 KiB of pseudo-random bytes without NUL (so that render also takes
  // it for a song source), and 1000 lines of one mistake each.
  std::vector<uint8_t> random(256 << 10);
  uint32_t state = 12345;
  for (uint8_t& byte : random) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(1 + (state >> 24) % 255);
  }
  std::string badLines = "song bpm=120 tpb=4 length=@8\n";
  for (int i = 0; i < 1000; ++i) badLines += "set master volume=300\n";
  WriteFileBytes(dir_ + "/random.song", random);
  WriteFileBytes(dir_ + "/lines.song", std::vector<uint8_t>(badLines.begin(), badLines.end()));
  for (const char* name : {"random.song", "lines.song"}) {
    for (const char* command : {"compile", "render"}) {
      SCOPED_TRACE(std::string("kzt ") + command + " " + name);
      const std::string path = dir_ + "/" + name;
      const CommandResult result = Kzt({command, path, "-o", dir_ + "/out"});
      EXPECT_EQ(result.status, 1);
      const auto lines = ErrorLines(result.err);
      ASSERT_EQ(lines.size(), 21u) << result.err.substr(0, 2000);
      EXPECT_EQ(lines.back(), path + ": too many errors, stopping");
      for (const std::string& line : lines) {
        EXPECT_TRUE(StartsWith(line, path + ":")) << line;
        EXPECT_LT(line.size(), 400u) << line;
        EXPECT_TRUE(IsPrintableUtf8(line)) << line;
      }
    }
  }
  EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"lines.song", "random.song"}));

  // /dev/zero never ends: reading stops at the limit for song sources.
  const CommandResult zero = Kzt({"compile", "/dev/zero", "-o", dir_ + "/out"});
  EXPECT_EQ(zero.status, 1);
  EXPECT_EQ(zero.err, "/dev/zero: file is too large (more than 64 MB)\n");
}

// Standard output that cannot be written fails every command that prints,
// with one line naming standard output; `-o -` writes standard output.
TEST_F(BadInput, StandardOutputThatCannotBeWritten) {
  const std::string module = dir_ + "/in.kzt";
  const std::string song = dir_ + "/in.song";
  WriteFileBytes(module, SmallModule());
  WriteFileBytes(song, std::vector<uint8_t>(kSmallSong, kSmallSong + sizeof kSmallSong - 1));
  const std::vector<std::vector<std::string>> commands = {
      {"info", module},           {"validate", module},    {"graph", song},
      {"decompile", module},      {"decompile", module, "-o", "-"},
      {"compile", song, "-o", "-"}, {"render", module, "-o", "-"}, {"render", song, "-o", "-", "--ticks", "2000"},
      {"--help"}};
  for (const auto& command : commands) {
    SCOPED_TRACE("kzt " + command[0] + " " + command.back() + " > /dev/full");
    test::RunOptions options;
    options.stdoutPath = "/dev/full";
    const CommandResult result = Kzt(command, options);
    EXPECT_EQ(result.status, 1);
    const std::string name = command[0] == "--help" ? "help" : command[0];
    EXPECT_EQ(result.err, "kzt " + name + ": cannot write standard output: No space left on device\n");
  }
  // `-o -` gives the bytes that `-o FILE` writes.
  const std::vector<std::vector<std::string>> outputs = {
      {"compile", song}, {"decompile", module}, {"render", module}, {"render", song, "--ticks", "20"}};
  for (const auto& command : outputs) {
    SCOPED_TRACE("kzt " + command[0] + " " + command[1] + " -o -");
    std::vector<std::string> toFile = command, toStdout = command;
    toFile.insert(toFile.end(), {"-o", dir_ + "/out"});
    toStdout.insert(toStdout.end(), {"-o", "-"});
    ASSERT_EQ(Kzt(toFile).status, 0);
    const CommandResult result = Kzt(toStdout);
    EXPECT_EQ(result.status, 0) << result.err;
    const std::vector<uint8_t> written = ReadFileBytes(dir_ + "/out");
    EXPECT_FALSE(written.empty());
    EXPECT_EQ(std::vector<uint8_t>(result.out.begin(), result.out.end()), written);
    std::remove((dir_ + "/out").c_str());
  }
  EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"in.kzt", "in.song"}));
}

// A file that could be written in a folder that cannot: the output is made
// beside it and renamed, so the folder is what the message names.
TEST_F(BadInput, WritableFileInAnUnwritableFolder) {
  const std::string folder = dir_ + "/locked";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string song = dir_ + "/in.song";
  WriteFileBytes(song, std::vector<uint8_t>(kSmallSong, kSmallSong + sizeof kSmallSong - 1));
  // Root writes into any folder: a read-only mount stands in for one it may
  // not write to.
  bool mounted = false;
  if (geteuid() == 0) {
    mounted = mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0;
    if (!mounted) GTEST_SKIP() << "running as root without the right to mount a read-only folder";
    WriteFileBytes(folder + "/out.kzt", kEarlier);
    if (mount("tmpfs", folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      umount2(folder.c_str(), MNT_DETACH);
      GTEST_SKIP() << "cannot make the folder read-only";
    }
  } else {
    WriteFileBytes(folder + "/out.kzt", kEarlier);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  }
  const CommandResult result = Kzt({"compile", song, "-o", folder + "/out.kzt"});
  const std::string prefix =
      "kzt compile: cannot write \"" + folder + "/out.kzt\": the folder \"" + folder + "\" is not writable (";
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(StartsWith(result.err, prefix)) << result.err;
  EXPECT_EQ(ReadFileBytes(folder + "/out.kzt"), kEarlier);
  EXPECT_EQ(ListDir(folder), std::vector<std::string>{"out.kzt"});
  if (mounted) {
    umount2(folder.c_str(), MNT_DETACH);
  } else {
    chmod(folder.c_str(), 0755);
  }
}

// Every committed fuzz input, seeds and former findings alike, through the
// properties the fuzz targets check.
TEST(BadInputFuzzCorpus, EveryInputKeepsItsProperties) {
  struct Target {
    const char* name;
    std::string (*check)(const uint8_t*, size_t);
  };
  const Target targets[] = {{"module_render", fuzz::CheckModuleRender},
                            {"song_compile", fuzz::CheckSongCompile},
                            {"decompile_roundtrip", fuzz::CheckDecompileRoundTrip}};
  for (const Target& target : targets) {
    const std::string dir = test::SourcePath("tests/fuzz/corpus/") + target.name;
    const std::vector<std::string> names = ListDir(dir);
    EXPECT_FALSE(names.empty()) << dir;
    for (const std::string& name : names) {
      const std::vector<uint8_t> input = ReadFileBytes(dir + "/" + name);
      EXPECT_EQ(target.check(input.data(), input.size()), "") << target.name << "/" << name;
    }
  }
}

}  // namespace
}  // namespace kzt
