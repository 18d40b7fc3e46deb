#pragma once
// Headless Chromium driven over its DevTools pipe (--remote-debugging-pipe:
// NUL-terminated JSON messages on file descriptors 3 and 4), for pages whose
// work goes on after loading: one page is opened, scripts are evaluated in
// it and their promises awaited. Console messages are gathered as in the
// report's browser test, from the browser's log (lines holding ":CONSOLE"),
// which also holds those of workers and worklets, together with the page's
// uncaught exceptions.
#include <sys/types.h>

#include <string>

namespace kzt::test {

class BrowserSession {
 public:
  // Starts the browser with its profile and log in `dir`.
  explicit BrowserSession(const std::string& dir);
  ~BrowserSession();
  BrowserSession(const BrowserSession&) = delete;
  BrowserSession& operator=(const BrowserSession&) = delete;

  // Opens `url` in a new page and waits for its load event. False with a
  // reason in `error()` on failure.
  bool Open(const std::string& url);

  // Evaluates `expression` in the page, awaits it when it is a promise, and
  // returns its value as a string (JSON for what is not a string). On an
  // exception or after `seconds`, returns "" with the reason in `error()`.
  std::string Evaluate(const std::string& expression, int seconds = 120);

  // Console messages and uncaught exceptions so far, one per line.
  std::string Console();
  const std::string& error() const { return error_; }

 private:
  int Send(const std::string& method, const std::string& params, bool inSession = true);
  // Reads messages until the answer to `id` (or the event `event` when id is
  // 0); returns it, or "" after `seconds`.
  std::string Await(int id, const std::string& event, int seconds);
  void Note(const std::string& message);

  std::string dir_, error_, buffer_, exceptions_, session_;
  pid_t pid_ = -1;
  int toBrowser_ = -1, fromBrowser_ = -1, nextId_ = 1;
};

// The first string value of `key` in a JSON text, unescaped ("" if none).
std::string JsonStringField(const std::string& json, const std::string& key, size_t from = 0);

}  // namespace kzt::test
