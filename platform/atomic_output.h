#pragma once
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace kzt {

// An output file that appears complete or not at all, and leaves nothing
// behind when the program is stopped part-way.
//
// A regular file (or a new path) is written to an unnamed file in the
// target's folder (O_TMPFILE) and linked into place only when every write
// has succeeded: a kill at any moment, SIGKILL included, leaves the target
// as it was and no other file. Where the folder's filesystem cannot make
// unnamed files, a hidden temporary file beside the target is used instead;
// it is renamed over the target at the end and removed on failure and on
// SIGINT, SIGTERM and SIGHUP. A path that exists and is not a regular file
// (a pipe, a device) is written in place, and "-" means standard output.
//
// On Windows the hidden temporary file is the only way: it is moved over the
// target with the replace and write-through flags, and removed on failure
// and on Ctrl-C, Ctrl-Break and the console window's closing.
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
  // Flushes the data to the disk and puts the file in place. For standard
  // output it only flushes; the program checks standard output at its end.
  bool Commit(std::string* error);
  // Drops what was written; the target stays as it was.
  void Abort();

  // True when writing to standard output ("-").
  bool IsStandardOutput() const { return mode_ == Mode::kStandardOutput; }

  // Tests only: skip unnamed files and always take the named temporary file.
  static void UseNamedTemporaryOnly(bool on);

 private:
  enum class Mode { kClosed, kUnnamed, kNamed, kInPlace, kStandardOutput };
  bool OpenUnnamed(const std::string& directory, std::string* error, bool* unsupported);
  bool OpenNamed(const std::string& directory, std::string* error);
  bool LinkUnnamed(std::string* error);
  void SetUpFile(int fd);
  // Gives a freshly opened temporary file its write buffer.
  void BufferTemporaryFile();
  // The system's side of Commit and Abort: the file's data to the disk, the
  // named temporary file moved over the target, and removed.
  bool FlushToDisk();
  bool PutTemporaryInPlace(std::string* error);
  void RemoveTemporary();

  Mode mode_ = Mode::kClosed;
  std::FILE* file_ = nullptr;
  std::string target_;
  std::string temporary_;  // the named temporary file, while it exists
  bool targetExists_ = false;
  unsigned fileMode_ = 0644;  // permission bits of the file put in place
  bool seekable_ = false;
  std::unique_ptr<char[]> buffer_;  // the temporary file's write buffer
  size_t unsentBytes_ = 0;  // written to the temporary file since its last push to the disk
};

}  // namespace kzt
