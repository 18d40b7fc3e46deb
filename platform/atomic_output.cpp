#include "platform/atomic_output.h"

#include <cerrno>
#include <cstring>
#if defined(__linux__)
#include <fcntl.h>
#endif

// What the output does the same way on every platform: writing, patching the
// header, and the temporary file's write buffer.
namespace kzt {
namespace {

// The temporary file's writes go through a buffer of this size, and every
// this many bytes the system is asked to start writing them to the disk.
// Commit's flush to the disk then waits only for the last part, not for the
// whole file (a song is tens of megabytes).
constexpr size_t kWriteBufferBytes = size_t{64} << 10;
constexpr size_t kPushBytes = size_t{8} << 20;

std::string ErrnoText() { return std::strerror(errno); }

}  // namespace

void AtomicOutput::BufferTemporaryFile() {
  if (!buffer_) buffer_ = std::make_unique<char[]>(kWriteBufferBytes);
  std::setvbuf(file_, buffer_.get(), _IOFBF, kWriteBufferBytes);
  seekable_ = true;
  unsentBytes_ = 0;
}

bool AtomicOutput::Write(const void* data, size_t bytes, std::string* error) {
  if (bytes == 0) return true;
  if (std::fwrite(data, 1, bytes, file_) != bytes) {
    *error = ErrnoText();
    return false;
  }
  if (mode_ != Mode::kUnnamed && mode_ != Mode::kNamed) return true;
  unsentBytes_ += bytes;
  if (unsentBytes_ >= kPushBytes) {
    unsentBytes_ = 0;
    if (std::fflush(file_) != 0) {
      *error = ErrnoText();
      return false;
    }
#if defined(__linux__)
    // Only a start: errors show at Commit's fsync.
    sync_file_range(fileno(file_), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  }
  return true;
}

bool AtomicOutput::Patch(long offset, const void* data, size_t bytes, std::string* error) {
  if (!seekable_) return true;
  const long end = std::ftell(file_);
  if (std::fseek(file_, offset, SEEK_SET) != 0 || !Write(data, bytes, error) || std::fseek(file_, end, SEEK_SET) != 0) {
    if (error->empty()) *error = ErrnoText();
    return false;
  }
  return true;
}

bool AtomicOutput::Commit(std::string* error) {
  if (mode_ == Mode::kStandardOutput) {
    file_ = nullptr;
    mode_ = Mode::kClosed;
    if (std::fflush(stdout) != 0) {
      *error = ErrnoText();
      return false;
    }
    return true;
  }
  errno = 0;
  const bool onDisk = mode_ == Mode::kUnnamed || mode_ == Mode::kNamed;
  if (std::fflush(file_) != 0 || (onDisk && !FlushToDisk())) {
    *error = ErrnoText();
    Abort();
    return false;
  }
  if (mode_ == Mode::kUnnamed && !LinkUnnamed(error)) {
    Abort();
    return false;
  }
  std::FILE* file = file_;
  file_ = nullptr;
  if (std::fclose(file) != 0) {
    *error = ErrnoText();
    Abort();
    return false;
  }
  if (mode_ == Mode::kNamed && !PutTemporaryInPlace(error)) {
    Abort();
    return false;
  }
  mode_ = Mode::kClosed;
  return true;
}

void AtomicOutput::Abort() {
  if (mode_ == Mode::kStandardOutput) {
    file_ = nullptr;
  } else if (file_) {
    std::fclose(file_);  // an unnamed file vanishes here
    file_ = nullptr;
  }
  if (!temporary_.empty()) RemoveTemporary();
  mode_ = Mode::kClosed;
}

}  // namespace kzt
