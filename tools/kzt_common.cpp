#include "tools/kzt_common.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/module_validate.h"

namespace kzt::tool {
namespace {
// The largest module the format can describe is about 451 MB.
constexpr long long kMaxModuleBytes = 512LL * 1024 * 1024;
}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* reason) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    *reason = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    *reason = "is a directory";
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    *reason = std::strerror(errno);
    return false;
  }
  bytes->clear();
  uint8_t chunk[1 << 16];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    bytes->insert(bytes->end(), chunk, chunk + got);
    if (static_cast<long long>(bytes->size()) > kMaxModuleBytes) {
      std::fclose(file);
      *reason = "file is too large";
      return false;
    }
  }
  const bool failed = std::ferror(file) != 0;
  const int readErrno = errno;
  std::fclose(file);
  if (failed) {
    *reason = std::strerror(readErrno);
    return false;
  }
  return true;
}

int LoadModule(const std::string& path, std::vector<uint8_t>* bytes, int ioStatus, Report report) {
  std::string reason;
  if (!ReadWholeFile(path, bytes, &reason)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), reason.c_str());
    return ioStatus;
  }
  const std::vector<ModuleProblem> problems = ValidateModule(bytes->data(), bytes->size());
  for (const ModuleProblem& problem : problems) {
    std::fprintf(stderr, "%s: offset %zu: %s\n", path.c_str(), problem.offset, problem.message.c_str());
    if (report == Report::kFirstProblem) break;
  }
  return problems.empty() ? kExitOk : kExitFailure;
}

bool ParseCount(const std::string& text, long long max, long long* value) {
  if (text.empty() || text.size() > 18) return false;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > max) return false;
  *value = v;
  return true;
}

}  // namespace kzt::tool
