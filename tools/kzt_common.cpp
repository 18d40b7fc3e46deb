/*
 * Reads files under a size limit, checks modules, parses counts and machine lists, and words error
 * lines that several commands share. LoadModule builds on ReadWholeFile and ValidateModule, and
 * ResolveMachines on ParseCount. Failures come back as false or an exit status; a helper that
 * takes a reason or unknown pointer leaves the printing to its caller. No state is kept between
 * calls.
 */
#include "tools/kzt_common.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/engine.h"
#include "engine/module_format.h"
#include "engine/module_validate.h"
#include "song/lexer.h"

namespace kzt::tool {

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* reason, long long limit) {
  const std::string tooLarge = "file is too large (more than " + std::to_string(limit >> 20) + " MB)";
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    *reason = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    *reason = "is a directory";
    return false;
  }
  // Only a regular file's st_size tells its length beforehand. Pipes, devices and files that grow
  // after stat are caught by the check in the read loop.
  if (S_ISREG(info.st_mode) && info.st_size > limit) {
    *reason = tooLarge;
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    *reason = std::strerror(errno);
    return false;
  }
  bytes->clear();
  if (S_ISREG(info.st_mode)) bytes->reserve(static_cast<size_t>(info.st_size));
  uint8_t chunk[1 << 16];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    // Tested before the chunk is appended, so the vector never holds more than `limit` bytes; a
    // file of exactly `limit` bytes is accepted.
    if (static_cast<long long>(bytes->size() + got) > limit) {
      std::fclose(file);
      bytes->clear();
      *reason = tooLarge;
      return false;
    }
    bytes->insert(bytes->end(), chunk, chunk + got);
  }
  const bool failed = std::ferror(file) != 0;
  // Saved before fclose, which may overwrite errno.
  const int readErrno = errno;
  std::fclose(file);
  if (failed) {
    *reason = std::strerror(readErrno);
    return false;
  }
  return true;
}

void PrintSongErrors(const std::string& path, const std::vector<song::Diagnostic>& errors) {
  for (size_t i = 0; i < errors.size(); ++i) {
    // Needs a 21st error: a song with exactly 20 gets all of them printed and no closing line.
    if (i == kMostErrorsShown) {
      std::fprintf(stderr, "%s: too many errors, stopping\n", path.c_str());
      return;
    }
    std::fprintf(stderr, "%s\n", song::FormatDiagnostic(path, errors[i]).c_str());
  }
}

void PrintWriteFailure(const char* command, const std::string& path, const std::string& reason) {
  if (path == "-") {
    std::fprintf(stderr, "kzt %s: cannot write standard output: %s\n", command, reason.c_str());
  } else {
    std::fprintf(stderr, "kzt %s: cannot write \"%s\": %s\n", command, path.c_str(), reason.c_str());
  }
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

int DefaultThreadsOption() { return DefaultRenderThreads() < kMaxRenderThreads ? DefaultRenderThreads() : kMaxRenderThreads; }

std::string ReplaceExtension(const std::string& path, const char* extension) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // The dot must belong to the file name and not start it: "a.b/song" (dot 1, slash 3) and
  // "a/.song" (dot 2, slash 1) both just get the extension appended.
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return (hasExtension ? path.substr(0, dot) : path) + extension;
}

bool ParseCount(const std::string& text, long long max, long long* value) {
  int64_t v = 0;
  // `*value` stays untouched on failure; ResolveMachines relies on that to keep its -1. A `max` of
  // -1, from an empty name list, refuses every number.
  if (text.empty() || text[0] == '-' || !song::ParseInteger(text, &v) || v > max) return false;
  *value = v;
  return true;
}

// A module file starts with its signature; a song source is text.
bool LooksLikeSongSource(const std::vector<uint8_t>& bytes) {
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "KZD\0", 4) == 0) return false;
  // An empty vector's data() may be null, which memchr must not be given.
  return bytes.empty() || std::memchr(bytes.data(), '\0', bytes.size()) == nullptr;
}

// Resolves a comma-separated list of machine indices and names.
bool ResolveMachines(const std::string& list, const std::vector<std::string>& names, std::vector<int>* indices,
                     std::string* unknown) {
  size_t start = 0;
  // `<=` lets a trailing comma yield a last, empty item: for "a," start becomes 2, the list's
  // size. Without a further comma start ends at size + 1, which stops the loop.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string item = list.substr(start, comma - start);
    start = comma + 1;
    long long index = -1;
    // An index in range wins over a name. With 3 machines "2" is machine 2, while "3" is looked up
    // as a name. If names repeat, the last match counts.
    if (!ParseCount(item, static_cast<long long>(names.size()) - 1, &index)) {
      for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == item) index = static_cast<long long>(i);
      }
    }
    if (index < 0) {
      *unknown = item;
      return false;
    }
    // Items are appended in list order, repeats included; those before an unknown item remain in
    // `indices` on failure.
    indices->push_back(static_cast<int>(index));
  }
  return true;
}

}  // namespace kzt::tool
