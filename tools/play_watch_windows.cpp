#include "tools/play_watch.h"

#include "platform/windows_api.h"

#include <cstdio>

// On Windows the folder that holds the source is watched for writes, sizes
// and names through its change notification; editors that save in place
// and those that write a new file and rename it over the old one both show
// there. A change counts as a save when the file's last write time or size
// moved.
namespace kzt::tool {
namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash == 0 ? 1 : slash);
}

// The file's last write time and size as text; empty while it is missing
// (between an editor's delete and its new file).
std::string FileStamp(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return "";
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(data.ftLastWriteTime.dwHighDateTime),
                static_cast<unsigned long>(data.ftLastWriteTime.dwLowDateTime),
                static_cast<unsigned long>(data.nFileSizeHigh), static_cast<unsigned long>(data.nFileSizeLow));
  return stamp;
}

}  // namespace

SourceWatch::SourceWatch(const std::string& path) : path_(path), lastSeen_(FileStamp(path)) {
  const HANDLE handle = FindFirstChangeNotificationA(
      FolderOf(path).c_str(), FALSE,
      FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_FILE_NAME);
  if (handle != INVALID_HANDLE_VALUE) notification_ = handle;
}

SourceWatch::~SourceWatch() {
  if (notification_ != nullptr) FindCloseChangeNotification(static_cast<HANDLE>(notification_));
}

bool SourceWatch::Ok() const { return notification_ != nullptr; }

bool SourceWatch::Saved() {
  if (notification_ == nullptr) return false;
  const HANDLE handle = static_cast<HANDLE>(notification_);
  bool changed = false;
  while (WaitForSingleObject(handle, 0) == WAIT_OBJECT_0) {
    changed = true;
    if (!FindNextChangeNotification(handle)) break;
  }
  if (!changed) return false;
  const std::string stamp = FileStamp(path_);
  if (stamp.empty() || stamp == lastSeen_) return false;
  lastSeen_ = stamp;
  return true;
}

}  // namespace kzt::tool
