#include "platform/atomic_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace kzt {
namespace {

std::string ErrnoText() { return std::strerror(errno); }

std::atomic<bool> namedTemporaryOnly{false};

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Why a file cannot be made in `directory`, errno set by the failed call.
std::string CannotCreateIn(const std::string& directory) {
  if (errno == EACCES || errno == EPERM || errno == EROFS) {
    return "the folder \"" + directory + "\" is not writable (" + ErrnoText() + ")";
  }
  return ErrnoText();
}

// Named temporary files to remove when SIGINT, SIGTERM or SIGHUP ends the
// program. The handler may only make async-signal-safe calls, so the paths
// live in fixed buffers, each marked in use only once it is complete.
struct CleanupSlot {
  std::atomic<bool> armed{false};
  char path[PATH_MAX];
};
CleanupSlot cleanupSlots[4];
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previousActions[3];
std::atomic<bool> handlersInstalled{false};

void RemoveTemporariesAndStop(int signal) {
  for (CleanupSlot& slot : cleanupSlots) {
    if (slot.armed.load()) unlink(slot.path);
  }
  for (size_t i = 0; i < 3; ++i) {
    if (kCleanupSignals[i] != signal) continue;
    const struct sigaction& previous = previousActions[i];
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
      // The program's own handler decides what the signal does.
      previous.sa_handler(signal);
      return;
    }
  }
  // End the program the way the signal would have ended it.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

void InstallCleanupHandlers() {
  if (handlersInstalled.exchange(true)) return;
  for (size_t i = 0; i < 3; ++i) {
    sigaction(kCleanupSignals[i], nullptr, &previousActions[i]);
    // A signal the program ignores (nohup) stays ignored.
    if (!(previousActions[i].sa_flags & SA_SIGINFO) && previousActions[i].sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesAndStop;
    sigemptyset(&action.sa_mask);
    for (int other : kCleanupSignals) sigaddset(&action.sa_mask, other);
    sigaction(kCleanupSignals[i], &action, nullptr);
  }
}

// Marks `path` for removal on a signal; returns the slot, or -1 when the
// path is too long or every slot is taken (the file is then only removed by
// Abort).
int ArmCleanup(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  InstallCleanupHandlers();
  for (int i = 0; i < 4; ++i) {
    CleanupSlot& slot = cleanupSlots[i];
    if (slot.armed.load()) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.armed.store(true);
    return i;
  }
  return -1;
}

void DisarmCleanup(const std::string& path) {
  for (CleanupSlot& slot : cleanupSlots) {
    if (slot.armed.load() && path == slot.path) slot.armed.store(false);
  }
}

// A fresh hidden name beside `target`: ".NAME.tmp-XXXXXX".
std::string TemporaryNameFor(const std::string& target) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::mt19937 random(std::random_device{}());
  std::string name = DirectoryOf(target) + "/." + FileNameOf(target) + ".tmp-";
  for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

}  // namespace

void AtomicOutput::UseNamedTemporaryOnly(bool on) { namedTemporaryOnly = on; }

bool AtomicOutput::Open(const std::string& path, std::string* error) {
  Abort();
  if (path == "-") {
    file_ = stdout;
    mode_ = Mode::kStandardOutput;
    seekable_ = false;
    return true;
  }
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
  targetExists_ = stat(target_.c_str(), &info) == 0;
  if (targetExists_ && S_ISDIR(info.st_mode)) {
    *error = "is a directory";
    return false;
  }
  if (targetExists_ && !S_ISREG(info.st_mode)) {
    file_ = std::fopen(target_.c_str(), "wb");
    if (!file_) {
      *error = ErrnoText();
      return false;
    }
    mode_ = Mode::kInPlace;
    seekable_ = std::fseek(file_, 0, SEEK_CUR) == 0 && S_ISBLK(info.st_mode);
    return true;
  }
  // Keep an existing file's permissions; a new file gets the usual 0666 less umask.
  if (targetExists_) {
    fileMode_ = info.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    fileMode_ = 0666 & ~mask;
  }
  const std::string directory = DirectoryOf(target_);
  bool unsupported = true;
  if (!namedTemporaryOnly && OpenUnnamed(directory, error, &unsupported)) return true;
  if (!unsupported) return false;
  return OpenNamed(directory, error);
}

bool AtomicOutput::OpenUnnamed(const std::string& directory, std::string* error, bool* unsupported) {
  *unsupported = true;
#if defined(O_TMPFILE)
  // Linking an unnamed file into place goes through /proc without privileges.
  if (access("/proc/self/fd", X_OK) != 0) return false;
  const int fd = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Filesystems without unnamed files say so in several ways; anything
    // else is a real reason not to write here.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOSYS) return false;
    *unsupported = false;
    *error = CannotCreateIn(directory);
    return false;
  }
  mode_ = Mode::kUnnamed;
  SetUpFile(fd);
  if (!file_) {
    *unsupported = false;
    *error = ErrnoText();
    close(fd);
    mode_ = Mode::kClosed;
    return false;
  }
  return true;
#else
  (void)directory;
  (void)error;
  return false;
#endif
}

bool AtomicOutput::OpenNamed(const std::string& directory, std::string* error) {
  std::string pattern = directory + "/." + FileNameOf(target_) + ".tmp-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // Signals are held back until the file's name is marked for removal.
  sigset_t block, previous;
  sigemptyset(&block);
  for (int signal : kCleanupSignals) sigaddset(&block, signal);
  InstallCleanupHandlers();
  pthread_sigmask(SIG_BLOCK, &block, &previous);
  const int fd = mkstemp(name.data());
  const int createErrno = errno;
  if (fd >= 0) {
    temporary_ = name.data();
    ArmCleanup(temporary_);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (fd < 0) {
    errno = createErrno;
    *error = CannotCreateIn(directory);
    return false;
  }
  mode_ = Mode::kNamed;
  SetUpFile(fd);
  if (!file_) {
    *error = ErrnoText();
    close(fd);
    Abort();
    return false;
  }
  return true;
}

void AtomicOutput::SetUpFile(int fd) {
  fchmod(fd, fileMode_);
  file_ = fdopen(fd, "wb");
  if (file_) BufferTemporaryFile();
}

// Gives the unnamed file its name. linkat cannot replace a name, so a file
// that exists is replaced through a fresh hidden name and a rename; that
// name is marked for removal on a signal for the moment it exists.
bool AtomicOutput::LinkUnnamed(std::string* error) {
  const std::string self = "/proc/self/fd/" + std::to_string(fileno(file_));
  if (!targetExists_) {
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EEXIST) {
      *error = ErrnoText();
      return false;
    }
  }
  sigset_t block, previous;
  sigemptyset(&block);
  for (int signal : kCleanupSignals) sigaddset(&block, signal);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = TemporaryNameFor(target_);
    InstallCleanupHandlers();
    pthread_sigmask(SIG_BLOCK, &block, &previous);
    const int slot = ArmCleanup(name);
    const bool linked = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    const int linkErrno = errno;
    if (!linked && slot >= 0) DisarmCleanup(name);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!linked) {
      if (linkErrno == EEXIST) continue;
      errno = linkErrno;
      *error = ErrnoText();
      return false;
    }
    const bool renamed = std::rename(name.c_str(), target_.c_str()) == 0;
    const int renameErrno = errno;
    if (!renamed) unlink(name.c_str());
    pthread_sigmask(SIG_BLOCK, &block, &previous);
    DisarmCleanup(name);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!renamed) {
      errno = renameErrno;
      *error = ErrnoText();
      return false;
    }
    return true;
  }
  *error = "no free temporary name beside the file";
  return false;
}

bool AtomicOutput::FlushToDisk() { return fsync(fileno(file_)) == 0 || errno == EINVAL; }

bool AtomicOutput::PutTemporaryInPlace(std::string* error) {
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    *error = ErrnoText();
    return false;
  }
  DisarmCleanup(temporary_);
  temporary_.clear();
  return true;
}

void AtomicOutput::RemoveTemporary() {
  unlink(temporary_.c_str());
  DisarmCleanup(temporary_);
  temporary_.clear();
}

}  // namespace kzt
