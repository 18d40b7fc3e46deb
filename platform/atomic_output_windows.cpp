#include "platform/atomic_output.h"

#include <fcntl.h>
#include <io.h>
#include "platform/windows_api.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

// Windows has no unnamed files and no rename that replaces a file with plain
// rename(): the output goes to a hidden temporary file beside the target,
// which MoveFileEx puts in place with the replace and write-through flags.
namespace kzt {
namespace {

std::string ErrnoText() { return std::strerror(errno); }

// The system's message for `code`, without its line break.
std::string SystemText(DWORD code) {
  char text[256] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                      text, sizeof text, nullptr);
  std::string message(text, length);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "system error " + std::to_string(code) : message;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Temporary files to remove when Ctrl-C, Ctrl-Break or closing the console
// ends the program. The console runs its handler on a thread of its own, so
// the paths live in fixed buffers, each marked in use only once complete.
struct CleanupSlot {
  std::atomic<bool> armed{false};
  char path[MAX_PATH];
};
CleanupSlot cleanupSlots[4];
std::atomic<bool> handlerInstalled{false};

BOOL WINAPI RemoveTemporaries(DWORD) {
  // The file is open with delete sharing, so it goes when the process ends.
  for (CleanupSlot& slot : cleanupSlots) {
    if (slot.armed.load()) DeleteFileA(slot.path);
  }
  return FALSE;  // the next handler (in the end the system's) decides what happens
}

void ArmCleanup(const std::string& path) {
  if (path.size() >= MAX_PATH) return;
  if (!handlerInstalled.exchange(true)) SetConsoleCtrlHandler(RemoveTemporaries, TRUE);
  for (CleanupSlot& slot : cleanupSlots) {
    if (slot.armed.load()) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.armed.store(true);
    return;
  }
}

void DisarmCleanup(const std::string& path) {
  for (CleanupSlot& slot : cleanupSlots) {
    if (slot.armed.load() && path == slot.path) slot.armed.store(false);
  }
}

std::string TemporaryNameFor(const std::string& target) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937 random(std::random_device{}());
  std::string directory = DirectoryOf(target);
  if (!IsSeparator(directory.back())) directory += '\\';
  std::string name = directory + "." + FileNameOf(target) + ".tmp-";
  for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

}  // namespace

void AtomicOutput::UseNamedTemporaryOnly(bool) {}

bool AtomicOutput::Open(const std::string& path, std::string* error) {
  Abort();
  if (path == "-") {
    // Text mode would turn every byte 10 of the WAV into 13 10.
    _setmode(_fileno(stdout), _O_BINARY);
    file_ = stdout;
    mode_ = Mode::kStandardOutput;
    seekable_ = false;
    return true;
  }
  target_ = path;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  targetExists_ = attributes != INVALID_FILE_ATTRIBUTES;
  if (targetExists_ && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *error = "is a directory";
    return false;
  }
  // A device such as NUL is written in place.
  const HANDLE existing = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (existing != INVALID_HANDLE_VALUE) {
    const DWORD type = GetFileType(existing);
    CloseHandle(existing);
    if (type != FILE_TYPE_DISK) {
      file_ = std::fopen(path.c_str(), "wb");
      if (!file_) {
        *error = ErrnoText();
        return false;
      }
      mode_ = Mode::kInPlace;
      seekable_ = false;
      return true;
    }
  }
  return OpenNamed(DirectoryOf(target_), error);
}

bool AtomicOutput::OpenUnnamed(const std::string&, std::string*, bool* unsupported) {
  *unsupported = true;
  return false;
}

bool AtomicOutput::OpenNamed(const std::string& directory, std::string* error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = TemporaryNameFor(target_);
    const HANDLE handle =
        CreateFileA(name.c_str(), GENERIC_WRITE | GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_EXISTS) continue;
      if (code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT) {
        *error = "the folder \"" + directory + "\" is not writable (" + SystemText(code) + ")";
      } else {
        *error = SystemText(code);
      }
      return false;
    }
    temporary_ = name;
    ArmCleanup(temporary_);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_RDWR);
    if (fd < 0) {
      CloseHandle(handle);
      *error = ErrnoText();
      Abort();
      return false;
    }
    mode_ = Mode::kNamed;
    SetUpFile(fd);
    if (!file_) {
      *error = ErrnoText();
      _close(fd);
      Abort();
      return false;
    }
    return true;
  }
  *error = "no free temporary name beside the file";
  return false;
}

void AtomicOutput::SetUpFile(int fd) {
  file_ = _fdopen(fd, "wb");
  if (file_) BufferTemporaryFile();
}

bool AtomicOutput::LinkUnnamed(std::string*) { return false; }

bool AtomicOutput::FlushToDisk() { return _commit(_fileno(file_)) == 0; }

bool AtomicOutput::PutTemporaryInPlace(std::string* error) {
  if (!MoveFileExA(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *error = SystemText(GetLastError());
    return false;
  }
  DisarmCleanup(temporary_);
  temporary_.clear();
  return true;
}

void AtomicOutput::RemoveTemporary() {
  DeleteFileA(temporary_.c_str());
  DisarmCleanup(temporary_);
  temporary_.clear();
}

}  // namespace kzt
