#pragma once
// The console's keys: the "is a key waiting?" test and the key reader that
// the player and `kzt play` share. While a session is active, a terminal on
// the input is in non-canonical, no-echo mode, so a single key press is seen
// at once and not echoed into the counter line. The test never blocks and
// never reads the key. SIGINT, SIGTERM and SIGHUP count as a key: they ask
// for the same orderly stop. The terminal's settings are restored by
// Restore, by the destructor, and at exit.
namespace kzt {

// What ReadKey returns besides a key's character.
inline constexpr int kEscapeKey = 27;   // Esc pressed alone
inline constexpr int kIgnoredKey = -1;  // an escape sequence: an arrow or function key
inline constexpr int kInputEnded = -2;  // end of input, or a stop signal arrived

class KeySession {
 public:
  // One session at a time per process.
  explicit KeySession(int fd = 0);
  ~KeySession() { Restore(); }
  KeySession(const KeySession&) = delete;
  KeySession& operator=(const KeySession&) = delete;

  // Installs the stop-signal handlers and, when the input is a terminal,
  // switches it to non-canonical, no-echo mode.
  void Begin();
  // Puts back the terminal settings and signal handlers found by Begin.
  void Restore();

  // True when a key is waiting (it stays unread), when the input is not a
  // terminal and has data or has ended, or when a stop signal has arrived.
  bool KeyWaiting();

  // Waits up to `timeoutMs` milliseconds for input; true when some is there
  // to read. A key press (or a stop signal) ends the wait at once.
  bool WaitForInput(int timeoutMs);

  // Reads one key press: its character, kEscapeKey for a lone Esc, or
  // kIgnoredKey for the escape sequence of an arrow or function key, read to
  // its end. kInputEnded at the end of the input or after a stop signal.
  // Blocks until a byte arrives; call it once KeyWaiting says so.
  int ReadKey();

  bool IsTerminal() const { return isTerminal_; }

 private:
  int fd_;
  bool isTerminal_ = false;
  bool active_ = false;
};

// True once SIGINT, SIGTERM or SIGHUP arrived during an active session.
bool StopSignalReceived();

}  // namespace kzt
