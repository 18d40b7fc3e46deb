/*
 * Supports the tests by rendering engines into sample vectors, handling scratch files and running
 * built programs as child processes. Both render functions hand DriveTicks a callback that appends
 * each block to one growing vector, so the result does not show where blocks began. Temporary
 * directories are noted in a file-wide registry whose destructor deletes them at normal program
 * exit. RunProgram forks, lets the child write to unnamed temporary files, waits for it to end and
 * only then reads them back.
 */
#include "tests/test_support.h"
#include "machines/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "dsp/envelope_curves.h"
#include "dsp/random.h"
#include "dsp/wave_tables.h"
#include "engine/tick_driver.h"

namespace kzt::test {

// The engine is set up from the member, since the parameter has been moved from by then. `bytes`
// is declared before `engine`, so it is destroyed after it.
TestEngine::TestEngine(std::vector<uint8_t> moduleBytes) : bytes(std::move(moduleBytes)) {
  SetupEngine(engine, bytes.data(), MachineClasses());
}

std::vector<float> RenderTicks(Engine& engine, int ticks, int blockFrames, const RouteMask& routes) {
  std::vector<float> out;
  std::vector<float> block(2 * kMixBufferFrames);
  DriveTicks(
      engine, ticks, blockFrames, block.data(),
      [&](const float* rendered, int n, uint8_t) {
        // `n` counts stereo frames, so a block of 300 frames appends 600 floats.
        out.insert(out.end(), rendered, rendered + 2 * n);
        return true;
      },
      [](int64_t) { return true; }, routes);
  return out;
}

std::vector<int16_t> RenderTicksPcm(Engine& engine, int ticks, int blockFrames) {
  std::vector<int16_t> out;
  std::vector<float> block(2 * kMixBufferFrames);
  std::vector<int16_t> pcm(2 * kMixBufferFrames);
  DriveTicks(
      engine, ticks, blockFrames, block.data(),
      [&](const float* rendered, int n, uint8_t) {
        ConvertToPcm16(engine, rendered, pcm.data(), 2 * n);
        out.insert(out.end(), pcm.begin(), pcm.begin() + 2 * n);
        return true;
      },
      [](int64_t) { return true; });
  return out;
}


float FinitePeak(const std::vector<float>& samples) {
  float peak = 0.0f;
  for (float sample : samples) {
    // Returning at once matters: std::max(peak, NaN) compares false and would keep the old peak,
    // hiding the bad sample.
    if (!std::isfinite(sample)) return std::numeric_limits<float>::quiet_NaN();
    peak = std::max(peak, std::fabs(sample));
  }
  return peak;
}

std::vector<uint8_t> ColumnMajor(const std::vector<std::vector<uint8_t>>& rows) {
  const size_t count = rows.size();
  const size_t length = count ? rows[0].size() : 0;
  std::vector<uint8_t> bytes(count * length);
  for (size_t i = 0; i < count; ++i) {
    // Rows {1,2,3} and {4,5,6} have count 2, so they come out as 1,4,2,5,3,6.
    for (size_t j = 0; j < length; ++j) bytes[i + j * count] = rows[i][j];
  }
  return bytes;
}

std::string BinaryPath(const std::string& name) {
  // The first directory holding an executable of that name wins, so the order decides between
  // duplicates.
  for (const char* sub : {"/renderer/", "/tools/", "/player/", "/"}) {
    const std::string path = std::string(KZT_BINARY_DIR) + sub + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  throw std::runtime_error("program not built: " + name);
}

std::string SourcePath(const std::string& relative) { return std::string(KZT_SOURCE_DIR) + "/" + relative; }

namespace {
// Directories made by MakeTempDir, removed when the test program ends.
struct TempDirRegistry {
  std::vector<std::string> paths;
  ~TempDirRegistry() {
    // The error_code overload keeps a failed removal from throwing out of a destructor during
    // exit.
    std::error_code ignored;
    for (const std::string& path : paths) std::filesystem::remove_all(path, ignored);
  }
};
TempDirRegistry tempDirs;
}  // namespace

std::string MakeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kzt-test-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
  tempDirs.paths.push_back(name.data());
  return name.data();
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, "..")) names.push_back(entry->d_name);
    }
    closedir(d);
  }
  // readdir promises no order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<uint8_t> SmallModule() {
  // Changing the rows, tracks or connections here moves the byte offsets listed in the header.
  ModuleBuilder b(130, 9, 4);
  b.AddMaster({255}, {9}, {130});
  b.AddMachine(kPolySynth, 4, 2);
  b.AddMachine(kFilter, 1);
  b.Connect(1, 2, 255);
  b.Connect(2, 0, 255);
  return b.Build();
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

namespace {
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  return text;
}
}  // namespace

CommandResult RunProgram(const std::vector<std::string>& argv, const std::string& workDir) {
  RunOptions options;
  options.workDir = workDir;
  return RunProgram(argv, options);
}

CommandResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  // Output goes through temporary files so large outputs cannot dead-lock.
  FILE* outFile = std::tmpfile();
  FILE* errFile = std::tmpfile();
  const pid_t pid = fork();
  if (pid == 0) {
    // The child leaves through _exit, so static destructors do not run there and the parent's
    // temporary directories survive. Setup failures and a failed execv all report 127.
    if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) _exit(127);
    // Zero is a real limit; only a negative value means none. The limit and the ignored signal
    // both carry over execv.
    if (options.fileSizeLimit >= 0) {
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
      struct rlimit limit = {static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // putenv keeps the pointer itself; the strings in `options` stay alive until execv copies the
    // environment.
    for (const std::string& entry : options.environment) putenv(const_cast<char*>(entry.c_str()));
    const int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, 0);
    if (options.stdoutPath.empty()) {
      dup2(fileno(outFile), 1);
    } else {
      const int out = open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0) _exit(127);
      dup2(out, 1);
    }
    dup2(fileno(errFile), 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, so argv[0] must be a path, and a relative one is resolved after
    // the chdir.
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  CommandResult result;
  // A program killed by a signal gives -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::fflush(outFile);
  std::fflush(errFile);
  // Parent and child share one file offset, which the child's writes left at the end; without
  // rewinding, ReadAll would return nothing.
  lseek(fileno(outFile), 0, SEEK_SET);
  lseek(fileno(errFile), 0, SEEK_SET);
  result.out = ReadAll(fileno(outFile));
  result.err = ReadAll(fileno(errFile));
  std::fclose(outFile);
  std::fclose(errFile);
  return result;
}

}  // namespace kzt::test
