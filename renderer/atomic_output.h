#pragma once
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace kzt {

// An output file that appears complete or not at all. A regular file (or a
// new path) is written to a temporary file in the same directory and renamed
// over the target only when every write and the close have succeeded; a path
// that exists and is not a regular file (a pipe, a device) is written in
// place.
class AtomicOutput {
 public:
  AtomicOutput() = default;
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;
  ~AtomicOutput() { Abort(); }

  bool Open(const std::string& path, std::string* error);
  bool Write(const void* data, size_t bytes, std::string* error);
  // Rewrites `bytes` at `offset` when the output can seek; a no-op otherwise.
  bool Patch(long offset, const void* data, size_t bytes, std::string* error);
  // Flushes, closes and renames the temporary file over the target.
  bool Commit(std::string* error);
  // Closes and removes the temporary file; the target stays as it was.
  void Abort();

 private:
  std::FILE* file_ = nullptr;
  std::string target_;
  std::string temporary_;  // empty when writing in place
  bool seekable_ = false;
  std::unique_ptr<char[]> buffer_;  // the temporary file's write buffer
  size_t unsentBytes_ = 0;  // written to the temporary file since its last push to the disk
};

}  // namespace kzt
