// The key test on terminals and on other inputs, the stop signals, and the
// terminal settings put back on every way out.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/key_poll.h"

namespace kzt::test {
namespace {

// Runs a KeySession on the slave side of a pseudo-terminal or on the read end of a pipe, while the
// test types into the other end or raises a signal in its own process. KeyWaiting and ReadKey are
// checked against what was put in, and terminal settings read before Begin are compared with those
// left afterwards. Each test creates its Pty or Pipe first, so a session on the stack is destroyed
// while its descriptor is still open.
bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

struct Pty {
  Pty() { EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
  ~Pty() {
    close(master);
    close(slave);
  }
  termios Settings() const {
    termios settings{};
    EXPECT_EQ(tcgetattr(slave, &settings), 0);
    return settings;
  }
  int master = -1, slave = -1;
};

struct Pipe {
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
  void CloseWriteEnd() {
    close(fds[1]);
    // The destructor skips -1, so it does not close a number that may by then belong to another
    // file.
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

TEST(PlayerKeys, TerminalSeesASingleKeyWithoutEchoAndKeepsItUnread) {
  Pty pty;
  const termios before = pty.Settings();
  KeySession keys(pty.slave);
  keys.Begin();
  EXPECT_TRUE(keys.IsTerminal());
  const termios playing = pty.Settings();
  EXPECT_EQ(playing.c_lflag & (ICANON | ECHO), 0u);
  // Setting both bits on each side hides them, so a change to another local flag still shows.
  EXPECT_EQ(playing.c_lflag | ICANON | ECHO, before.c_lflag | ICANON | ECHO) << "other local modes changed";
  EXPECT_EQ(playing.c_iflag, before.c_iflag);
  EXPECT_EQ(playing.c_oflag, before.c_oflag);

  EXPECT_FALSE(keys.KeyWaiting());
  ASSERT_EQ(write(pty.master, "k", 1), 1);  // no line end: canonical mode would hold it back
  EXPECT_TRUE(keys.KeyWaiting());
  // Asked twice because the question must leave the key queued for the read below.
  EXPECT_TRUE(keys.KeyWaiting());
  char key = 0;
  ASSERT_EQ(read(pty.slave, &key, 1), 1);
  EXPECT_EQ(key, 'k');
  EXPECT_FALSE(keys.KeyWaiting());

  keys.Restore();
  EXPECT_TRUE(SameSettings(pty.Settings(), before));
}

TEST(PlayerKeys, KeyTypedBeforeTheSessionCounts) {
  Pty pty;
  ASSERT_EQ(write(pty.master, "q", 1), 1);
  // Let the terminal's line discipline take the key before the mode changes.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  KeySession keys(pty.slave);
  keys.Begin();
  // The key came in canonical mode without a line end, so it counts only if Begin keeps pending
  // input when it switches the mode.
  EXPECT_TRUE(keys.KeyWaiting());
}

TEST(PlayerKeys, OtherInputCountsDataAndItsEndAsAKey) {
  Pipe input;
  KeySession keys(input.fds[0]);
  keys.Begin();
  EXPECT_FALSE(keys.IsTerminal());
  EXPECT_FALSE(keys.KeyWaiting());
  ASSERT_EQ(write(input.fds[1], "x", 1), 1);
  EXPECT_TRUE(keys.KeyWaiting());
  char data = 0;
  ASSERT_EQ(read(input.fds[0], &data, 1), 1) << "the key test consumed the data";
  EXPECT_FALSE(keys.KeyWaiting());
  input.CloseWriteEnd();
  EXPECT_TRUE(keys.KeyWaiting()) << "end of input";
}

// The reader both programs share: plain keys as they are, a lone Esc, the
// whole escape sequence of an arrow or function key as one ignored key, and
// the end of input.
TEST(PlayerKeys, ReaderTellsKeysEscAndEscapeSequencesApart) {
  struct Case {
    const char* typed;
    std::vector<int> keys;
  };
  const Case cases[] = {
      {"q", {'q', kInputEnded}},
      {" []r", {' ', '[', ']', 'r', kInputEnded}},
      {"\x1b", {kEscapeKey, kInputEnded}},
      {"\x1b[A", {kIgnoredKey, kInputEnded}},
      {"\x1bOP", {kIgnoredKey, kInputEnded}},
      {"", {kInputEnded}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.typed)));
    Pipe input;
    const size_t length = std::strlen(c.typed);
    ASSERT_EQ(write(input.fds[1], c.typed, length), static_cast<ssize_t>(length));
    // Closed before the first ReadKey, so a lone Esc is followed by the end of input. The three
    // bytes of Esc [ A must give one kIgnoredKey, with no '[' or 'A' after it.
    input.CloseWriteEnd();
    KeySession keys(input.fds[0]);
    for (int expected : c.keys) EXPECT_EQ(keys.ReadKey(), expected);
  }
}

TEST(PlayerKeys, ReaderEndsOnAStopSignalBeforeTheKeysWaiting) {
  Pipe input;
  ASSERT_EQ(write(input.fds[1], "x", 1), 1);
  KeySession keys(input.fds[0]);
  keys.Begin();
  ASSERT_EQ(raise(SIGTERM), 0);
  // Begin must come before raise, since SIGTERM by default ends the process. The write end is
  // still open, so kInputEnded cannot come from the pipe.
  EXPECT_EQ(keys.ReadKey(), kInputEnded);
  keys.Restore();
}

TEST(PlayerKeys, StopSignalsCountAsAKeyAndTheirHandlersAreRemovedAfterwards) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    Pipe input;
    KeySession keys(input.fds[0]);
    keys.Begin();
    // From the second signal on, this also shows that the stop of the round before no longer
    // counts.
    EXPECT_FALSE(keys.KeyWaiting());
    ASSERT_EQ(raise(signal), 0);
    EXPECT_TRUE(StopSignalReceived());
    EXPECT_TRUE(keys.KeyWaiting());
    keys.Restore();
    struct sigaction now {};
    sigaction(signal, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
  }
}

TEST(PlayerKeys, TerminalIsRestoredWhenTheProgramExitsWithoutRestoring) {
  Pty pty;
  const termios before = pty.Settings();
  const pid_t child = fork();
  if (child == 0) {
    // The settings belong to the terminal, not the process, so the parent sees what the child
    // left. std::exit runs exit handlers but does not delete this heap object, so its destructor
    // cannot do the restoring.
    KeySession* keys = new KeySession(pty.slave);  // never destroyed
    keys->Begin();
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_TRUE(SameSettings(pty.Settings(), before));
}

}  // namespace
}  // namespace kzt::test
