#include "platform/key_poll.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kzt {

namespace {

volatile sig_atomic_t gStopSignal = 0;
volatile sig_atomic_t gContinued = 0;

// What the exit handler needs to put the terminal back.
struct SavedTerminal {
  int fd = -1;
  termios original{};
  termios playing{};
  volatile sig_atomic_t modified = 0;
};
SavedTerminal gTerminal;

// An escape sequence's bytes arrive together; a lone Esc is followed by
// nothing for longer than this.
constexpr int kEscapeSequenceWaitMs = 30;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction gPreviousStop[3];
struct sigaction gPreviousContinue;

void OnStopSignal(int) { gStopSignal = 1; }
// After a suspension the shell may have put its own settings back.
void OnContinue(int) { gContinued = 1; }

void RestoreTerminalAtExit() {
  if (gTerminal.modified) {
    tcsetattr(gTerminal.fd, TCSANOW, &gTerminal.original);
    gTerminal.modified = 0;
  }
}

}  // namespace

KeySession::KeySession(int fd) : fd_(fd) {}

void KeySession::Begin() {
  if (active_) return;
  active_ = true;
  gStopSignal = 0;
  gContinued = 0;

  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // console writes carry on; poll and sleeps return early
  action.sa_handler = OnStopSignal;
  for (int i = 0; i < 3; ++i) sigaction(kStopSignals[i], &action, &gPreviousStop[i]);
  action.sa_handler = OnContinue;
  sigaction(SIGCONT, &action, &gPreviousContinue);

  isTerminal_ = isatty(fd_) == 1 && tcgetattr(fd_, &gTerminal.original) == 0;
  if (!isTerminal_) return;
  static bool exitHandlerInstalled = false;
  if (!exitHandlerInstalled) exitHandlerInstalled = std::atexit(RestoreTerminalAtExit) == 0;
  gTerminal.fd = fd_;
  gTerminal.playing = gTerminal.original;
  gTerminal.playing.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  gTerminal.playing.c_cc[VMIN] = 1;
  gTerminal.playing.c_cc[VTIME] = 0;
  // TCSANOW keeps what was typed before: a key already waiting still counts.
  if (tcsetattr(fd_, TCSANOW, &gTerminal.playing) == 0) gTerminal.modified = 1;
}

void KeySession::Restore() {
  if (!active_) return;
  active_ = false;
  RestoreTerminalAtExit();
  for (int i = 0; i < 3; ++i) sigaction(kStopSignals[i], &gPreviousStop[i], nullptr);
  sigaction(SIGCONT, &gPreviousContinue, nullptr);
}

bool KeySession::KeyWaiting() {
  if (gStopSignal) return true;
  if (gContinued) {
    gContinued = 0;
    if (gTerminal.modified) tcsetattr(fd_, TCSANOW, &gTerminal.playing);
  }
  pollfd input{};
  input.fd = fd_;
  input.events = POLLIN;
  const int ready = poll(&input, 1, 0);
  if (ready < 0) return errno != EINTR && errno != EAGAIN;
  // Data, end of input, a hang-up or a closed descriptor all end the loop:
  // no key could ever arrive otherwise.
  return ready > 0;
}

bool KeySession::WaitForInput(int timeoutMs) {
  pollfd input{};
  input.fd = fd_;
  input.events = POLLIN;
  return poll(&input, 1, timeoutMs) > 0 && (input.revents & POLLIN);
}

int KeySession::ReadKey() {
  if (gStopSignal) return kInputEnded;
  unsigned char key = 0;
  if (read(fd_, &key, 1) != 1) return kInputEnded;
  if (key != kEscapeKey) return key;
  // The arrow and function keys send Esc and more.
  if (!WaitForInput(kEscapeSequenceWaitMs)) return kEscapeKey;
  while (WaitForInput(kEscapeSequenceWaitMs)) {
    if (read(fd_, &key, 1) != 1) return kInputEnded;
  }
  return kIgnoredKey;
}

bool StopSignalReceived() { return gStopSignal != 0; }

}  // namespace kzt
