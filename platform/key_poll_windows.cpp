#include "platform/key_poll.h"

#include <conio.h>
#include <io.h>
#include "platform/windows_api.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

// The console's keys on Windows: _kbhit tells whether a key is waiting
// without reading it, _getch reads it without echo. When the input is not a
// console (a pipe, a file, NUL), data or its end counts as a key, as on
// other systems. Ctrl-C, Ctrl-Break and closing the console window ask for
// the same orderly stop as a key.
namespace kzt {
namespace {

std::atomic<bool> gStopRequested{false};

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      gStopRequested.store(true);
      return TRUE;
    default:
      return FALSE;
  }
}

HANDLE InputHandle(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Input that is neither a console nor a file (a pipe) is read by a thread of
// its own, one byte at a time: a pipe cannot be asked whether it holds data
// everywhere (Wine's pipes from a Unix shell refuse PeekNamedPipe). The
// thread keeps the bytes until ReadKey takes them, and notes the end.
class PipeReader {
 public:
  void Start(HANDLE input) {
    std::thread([this, input] {
      for (;;) {
        unsigned char byte = 0;
        DWORD read = 0;
        const bool got = ReadFile(input, &byte, 1, &read, nullptr) && read == 1;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!got) {
          ended_ = true;
          return;
        }
        bytes_.push_back(byte);
      }
    }).detach();
  }
  bool Ready() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_ || !bytes_.empty();
  }
  // The next byte, or -1 at the end of the input.
  int Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bytes_.empty()) return -1;
    const int byte = bytes_.front();
    bytes_.pop_front();
    return byte;
  }

 private:
  std::mutex mutex_;
  std::deque<unsigned char> bytes_;
  bool ended_ = false;
};

// One per process, as there is one input; started by the first session over
// a pipe and left reading until the process ends.
PipeReader* gPipeReader = nullptr;

// The scan-code prefixes _getch returns before an arrow or function key.
constexpr int kExtendedKeyPrefix = 0xE0;
constexpr int kFunctionKeyPrefix = 0;

}  // namespace

KeySession::KeySession(int fd) : fd_(fd) {}

void KeySession::Begin() {
  if (active_) return;
  active_ = true;
  gStopRequested.store(false);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  const HANDLE input = InputHandle(fd_);
  DWORD mode = 0;
  isTerminal_ = GetConsoleMode(input, &mode) != 0;
  if (!isTerminal_ && gPipeReader == nullptr && input != INVALID_HANDLE_VALUE && input != nullptr &&
      GetFileType(input) == FILE_TYPE_PIPE) {
    gPipeReader = new PipeReader;
    gPipeReader->Start(input);
  }
}

void KeySession::Restore() {
  if (!active_) return;
  active_ = false;
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
}

bool KeySession::KeyWaiting() {
  if (gStopRequested.load()) return true;
  if (isTerminal_) return _kbhit() != 0;
  // A file or NUL holds data or has ended: either way no key will come.
  return gPipeReader == nullptr || gPipeReader->Ready();
}

bool KeySession::WaitForInput(int timeoutMs) {
  if (isTerminal_) {
    // The console's handle is signalled by any input event (a key release,
    // the mouse, a resize), so the wait ends early now and then; the caller
    // asks KeyWaiting again.
    WaitForSingleObject(InputHandle(fd_), static_cast<DWORD>(timeoutMs));
  } else if (!KeyWaiting()) {
    Sleep(static_cast<DWORD>(timeoutMs));
  }
  return KeyWaiting() && !gStopRequested.load();
}

int KeySession::ReadKey() {
  if (gStopRequested.load()) return kInputEnded;
  if (isTerminal_) {
    const int key = _getch();
    if (key == kExtendedKeyPrefix || key == kFunctionKeyPrefix) {
      _getch();
      return kIgnoredKey;
    }
    return key == kEscapeKey ? kEscapeKey : key;
  }
  if (gPipeReader != nullptr) {
    while (!gPipeReader->Ready()) Sleep(1);
    const int byte = gPipeReader->Take();
    return byte < 0 ? kInputEnded : byte;
  }
  unsigned char key = 0;
  DWORD read = 0;
  if (!ReadFile(InputHandle(fd_), &key, 1, &read, nullptr) || read != 1) return kInputEnded;
  return key;
}

bool StopSignalReceived() { return gStopRequested.load(); }

}  // namespace kzt
