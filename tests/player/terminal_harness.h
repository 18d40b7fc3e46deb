#pragma once
// Running a program under a pseudo-terminal for the end-to-end tests of the
// player and of `kzt play`: typing keys, collecting what it prints, checking
// the terminal's settings before and after.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/test_support.h"

namespace kzt::test {

using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::string>>;

inline off_t FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

// Sets environment variables for the life of the object (programs started
// meanwhile inherit them).
struct ScopedEnv {
  explicit ScopedEnv(const Env& env) : env_(env) {
    for (const auto& [name, value] : env_) setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    for (const auto& entry : env_) unsetenv(entry.first.c_str());
  }
  Env env_;
};

// The player on a pseudo-terminal: standard input and output are the
// terminal, standard error goes to a file. The terminal starts without
// output post-processing, so what the player prints arrives unchanged.
class PlayerOnTerminal {
 public:
  // Runs `argv` (the player when empty).
  PlayerOnTerminal(const Env& env, const std::string& errorPath, std::vector<std::string> argv = {}) {
    EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    termios settings = Settings();
    settings.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
    tcsetattr(slave_, TCSANOW, &settings);
    initial_ = Settings();
    if (argv.empty()) argv.push_back(BinaryPath("player"));
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0);
      dup2(slave_, 1);
      const int error = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(error, 2);
      close(master_);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~PlayerOnTerminal() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
    close(slave_);
  }

  termios Settings() const {
    termios settings{};
    EXPECT_EQ(tcgetattr(slave_, &settings), 0);
    return settings;
  }
  const termios& initial() const { return initial_; }
  const std::string& output() const { return output_; }
  pid_t pid() const { return pid_; }

  // Collects output until `done` holds or `seconds` pass; false on time-out.
  bool Await(const std::function<bool()>& done, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (Clock::now() > deadline) return false;
      Collect(20);
    }
    return true;
  }

  void Type(const char* keys) { ASSERT_GT(write(master_, keys, std::strlen(keys)), 0); }

  // Waits for the exit and returns its status, or -1 after `seconds`.
  int AwaitExit(double seconds) {
    int status = 0;
    const bool ended = Await([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, seconds);
    if (!ended) return -1;
    exited_ = true;
    while (Collect(0)) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  bool Collect(int timeoutMs) {
    pollfd ready{master_, POLLIN, 0};
    if (poll(&ready, 1, timeoutMs) <= 0 || !(ready.revents & POLLIN)) return false;
    char buffer[4096];
    const ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0) return false;
    output_.append(buffer, static_cast<size_t>(got));
    return true;
  }

  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  termios initial_{};
  std::string output_;
};

inline bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace kzt::test
