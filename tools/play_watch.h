#pragma once
// Watching a song source for saves, for `kzt play --watch`.
#include <map>
#include <set>
#include <string>

namespace kzt::tool {

// Watches a song source for saves. Editors save in place or write a new file
// and rename it over the old one, so the folder that holds the file is
// watched rather than the file. When the path is a symlink (or a chain of
// them), each link and the file at the end are watched the same way in their
// own folders: an edit of the target, a write through the link, and a link
// made again or renamed over to point elsewhere are all saves. After each
// save the chain is followed again, so a re-pointed link is watched where it
// now leads.
class SourceWatch {
 public:
  explicit SourceWatch(const std::string& path);
  ~SourceWatch();
  SourceWatch(const SourceWatch&) = delete;
  SourceWatch& operator=(const SourceWatch&) = delete;

  bool Ok() const;
  // True when the source was saved since the last call.
  bool Saved();

 private:
  std::string path_;
#if defined(_WIN32)
  // The folder's change notification (a handle), and the file's last write
  // time and size when last seen: a change in the folder is a save of the
  // source only when these moved.
  void* notification_ = nullptr;
  std::string lastSeen_;
#else
  // Follows the chain of links from path_ and watches the folder of each
  // name on it; names whose folder cannot be watched are left out.
  void Follow();

  int fd_ = -1;
  struct Folder {
    std::string path;
    std::set<std::string> names;  // those watched in it
  };
  std::map<int, Folder> folders_;  // by watch descriptor
#endif
};

}  // namespace kzt::tool
