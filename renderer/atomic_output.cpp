#include "renderer/atomic_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kzt {
namespace {

std::string ErrnoText() { return std::strerror(errno); }

// The temporary file's writes go through a buffer of this size, and every
// this many bytes the kernel is asked to start writing them to the disk.
// Commit's flush to the disk then waits only for the last part, not for the
// whole file (a song is tens of megabytes).
constexpr size_t kWriteBufferBytes = size_t{64} << 10;
constexpr size_t kPushBytes = size_t{8} << 20;

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool AtomicOutput::Open(const std::string& path, std::string* error) {
  Abort();
  target_ = path;
  struct stat info;
  if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    // Replace the file the link points at, not the link itself.
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved) {
      target_ = resolved;
      std::free(resolved);
    }
  }
  const bool exists = stat(target_.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) {
    *error = "is a directory";
    return false;
  }
  if (exists && !S_ISREG(info.st_mode)) {
    file_ = std::fopen(target_.c_str(), "wb");
    if (!file_) {
      *error = ErrnoText();
      return false;
    }
    seekable_ = std::fseek(file_, 0, SEEK_CUR) == 0 && S_ISBLK(info.st_mode);
    return true;
  }
  std::string pattern = DirectoryOf(target_) + "/.";
  const size_t slash = target_.find_last_of('/');
  pattern += (slash == std::string::npos ? target_ : target_.substr(slash + 1)) + ".tmp-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    *error = ErrnoText();
    return false;
  }
  temporary_ = name.data();
  // Keep an existing file's permissions; a new file gets the usual 0666 less umask.
  mode_t mode;
  if (exists) {
    mode = info.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  fchmod(fd, mode);
  file_ = fdopen(fd, "wb");
  if (!file_) {
    *error = ErrnoText();
    close(fd);
    Abort();
    return false;
  }
  if (!buffer_) buffer_ = std::make_unique<char[]>(kWriteBufferBytes);
  std::setvbuf(file_, buffer_.get(), _IOFBF, kWriteBufferBytes);
  seekable_ = true;
  unsentBytes_ = 0;
  return true;
}

bool AtomicOutput::Write(const void* data, size_t bytes, std::string* error) {
  if (bytes == 0) return true;
  if (std::fwrite(data, 1, bytes, file_) != bytes) {
    *error = ErrnoText();
    return false;
  }
  if (temporary_.empty()) return true;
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
  std::FILE* file = file_;
  file_ = nullptr;
  errno = 0;
  const bool flushed = std::fflush(file) == 0 && (temporary_.empty() || fsync(fileno(file)) == 0 || errno == EINVAL);
  const int flushErrno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!flushed || !closed) {
    errno = flushed ? errno : flushErrno;
    *error = ErrnoText();
    Abort();
    return false;
  }
  if (!temporary_.empty()) {
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
      *error = ErrnoText();
      Abort();
      return false;
    }
    temporary_.clear();
  }
  return true;
}

void AtomicOutput::Abort() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temporary_.empty()) {
    std::remove(temporary_.c_str());
    temporary_.clear();
  }
}

}  // namespace kzt
