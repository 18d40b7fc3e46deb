#include "renderer/wav_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/driver.h"

namespace kzt {
namespace {

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

std::string ErrnoText() { return std::strerror(errno); }

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

void FillWavHeader(uint8_t* header, uint32_t dataBytes) {
  std::memcpy(header, "RIFF", 4);
  Put32(header + 4, 36 + dataBytes);
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, "fmt ", 4);
  Put32(header + 16, 16);
  Put16(header + 20, 1);       // PCM
  Put16(header + 22, 2);       // channels
  Put32(header + 24, 44100);   // frames per second
  Put32(header + 28, 176400);  // bytes per second
  Put16(header + 32, 4);       // block align
  Put16(header + 34, 16);      // bits per sample
  std::memcpy(header + 36, "data", 4);
  Put32(header + 40, dataBytes);
}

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
  seekable_ = true;
  return true;
}

bool AtomicOutput::Write(const void* data, size_t bytes, std::string* error) {
  if (bytes == 0) return true;
  if (std::fwrite(data, 1, bytes, file_) != bytes) {
    *error = ErrnoText();
    return false;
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

bool RenderWav(Engine& engine, AtomicOutput& output, int64_t ticks, int blockFrames,
               const std::function<void(int)>& onProgress, std::string* error, const RouteMask& routes) {
  if (ticks < 0) ticks = 0;
  const uint64_t dataBytes = 4 * CountFrames(engine, ticks);
  if (dataBytes > UINT32_MAX - 36) {
    *error = "the song is too long for a WAV file (" + std::to_string(dataBytes) + " data bytes)";
    return false;
  }
  uint8_t header[kWavHeaderSize];
  FillWavHeader(header, static_cast<uint32_t>(dataBytes));
  if (!output.Write(header, sizeof header, error)) return false;

  std::unique_ptr<float[]> renderBuffer(new float[2 * static_cast<size_t>(kMixBufferFrames)]);
  std::unique_ptr<int16_t[]> pcm(new int16_t[2 * static_cast<size_t>(kMixBufferFrames)]);
  std::vector<uint8_t> bytes(4 * static_cast<size_t>(kMixBufferFrames));
  uint64_t framesWritten = 0;
  int shown = 0;
  const auto writeBlock = [&](const float* rendered, int n) {
    ConvertToPcm16(engine, rendered, pcm.get(), 2 * n);
    for (int s = 0; s < 2 * n; ++s) {  // little-endian on every host
      const uint16_t v = static_cast<uint16_t>(pcm[s]);
      bytes[2 * s] = static_cast<uint8_t>(v);
      bytes[2 * s + 1] = static_cast<uint8_t>(v >> 8);
    }
    framesWritten += n;
    return output.Write(bytes.data(), 4 * static_cast<size_t>(n), error);
  };
  const auto showProgress = [&](int64_t i) {
    const int q = static_cast<int>((60 * i) / ticks);
    if (q > shown) {
      shown = q;
      if (onProgress) onProgress(q);
    }
    return true;
  };
  if (!DriveTicks(engine, ticks, blockFrames, renderBuffer.get(), writeBlock, showProgress, routes)) return false;
  if (4 * framesWritten != dataBytes) {
    // Cannot happen for a validated module; keep the header true regardless.
    FillWavHeader(header, static_cast<uint32_t>(4 * framesWritten));
    if (!output.Patch(0, header, sizeof header, error)) return false;
  }
  return true;
}

}  // namespace kzt
