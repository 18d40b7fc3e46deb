#include "tools/play_watch.h"

#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace kzt::tool {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel allows when it resolves a path

// A save: a file closed after writing, or a name moved into place. A link
// made again under the name shows as a new name only.
constexpr uint32_t kSaveEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE;

std::pair<std::string, std::string> FolderAndName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  return {path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)};
}

bool IsSymlink(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The names a path goes through: the path itself, then the target of each
// symlink in turn (a relative target taken from the link's folder), as
// (folder, name) pairs. Ends at a name that is not a link or is missing, or
// after kMaxLinks links (a loop).
std::vector<std::pair<std::string, std::string>> SymlinkChain(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> chain;
  std::string at = path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    chain.push_back(FolderAndName(at));
    char target[PATH_MAX];
    const ssize_t length = readlink(at.c_str(), target, sizeof target - 1);
    if (length <= 0) break;
    const std::string to(target, static_cast<size_t>(length));
    at = to.front() == '/' ? to : chain.back().first + "/" + to;
  }
  return chain;
}

}  // namespace

bool SourceWatch::Ok() const { return fd_ >= 0; }

SourceWatch::SourceWatch(const std::string& path) : path_(path) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;
  // The folder of the path as given must be watchable; the others may come
  // and go with the links.
  if (inotify_add_watch(fd_, FolderAndName(path).first.c_str(), kSaveEvents) < 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  Follow();
}

SourceWatch::~SourceWatch() {
  if (fd_ >= 0) close(fd_);
}

void SourceWatch::Follow() {
  std::map<int, Folder> folders;
  for (const auto& [folder, name] : SymlinkChain(path_)) {
    // A folder reached twice gives the same descriptor back.
    const int wd = inotify_add_watch(fd_, folder.c_str(), kSaveEvents);
    if (wd < 0) continue;
    Folder& watched = folders[wd];
    if (watched.path.empty()) watched.path = folder;
    watched.names.insert(name);
  }
  for (const auto& entry : folders_) {
    if (folders.count(entry.first) == 0) inotify_rm_watch(fd_, entry.first);
  }
  folders_ = std::move(folders);
}

bool SourceWatch::Saved() {
  bool saved = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      const auto folder = folders_.find(event->wd);
      if (event->len == 0 || folder == folders_.end() || folder->second.names.count(event->name) == 0) continue;
      // A new regular file is a save once it has been written and closed; a
      // new link is complete as it is made.
      if ((event->mask & IN_CREATE) && !IsSymlink(folder->second.path + "/" + event->name)) continue;
      saved = true;
    }
  }
  // A link on the way may now lead elsewhere.
  if (saved) Follow();
  return saved;
}

}  // namespace kzt::tool
