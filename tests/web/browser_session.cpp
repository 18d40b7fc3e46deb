/*
 * Forks a browser and trades NUL-terminated JSON messages with it over two pipes. A command gets a
 * fresh number when it is sent, and the wait that follows reads messages until one starts with
 * that number, or until a named event arrives. The wait passes every message it takes out through
 * the exception collector, so exceptions are gathered only while something is being awaited. A
 * page must be opened before scripts are evaluated, because opening stores the session id that
 * later commands carry.
 */
#include "tests/web/browser_session.h"

#include "analysis/html_text.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace kzt::test {
namespace {

// Picks one, two or three bytes by size: 0xE9 is below 0x800 and becomes C3 A9, while 0x20AC
// becomes E2 82 AC.
void AppendUtf8(std::string* out, unsigned code) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 63));
  } else {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 63));
    *out += static_cast<char>(0x80 | (code & 63));
  }
}

}  // namespace

// A plain text search, not a parse: the key matches at any depth, and only when no space stands
// around the colon. An absent field and an empty one both give "".
std::string JsonStringField(const std::string& json, const std::string& key, size_t from) {
  const std::string start = "\"" + key + "\":\"";
  size_t at = json.find(start, from);
  if (at == std::string::npos) return "";
  std::string out;
  for (at += start.size(); at < json.size() && json[at] != '"'; ++at) {
    if (json[at] != '\\') {
      out += json[at];
      continue;
    }
    const char c = json[++at];
    switch (c) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'u':
        // `at` is on the 'u' here. Adding 4 leaves it on the last hex digit, and the loop's own
        // step then moves past it.
        AppendUtf8(&out, static_cast<unsigned>(std::stoul(json.substr(at + 1, 4), nullptr, 16)));
        at += 4;
        break;
      default: out += c;
    }
  }
  return out;
}

BrowserSession::BrowserSession(const std::string& dir) : dir_(dir) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) {
    error_ = "no pipes";
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    // The browser reads commands on 3 and writes answers on 4.
    dup2(in[0], 3);
    dup2(out[1], 4);
    // 3 and 4 are now the browser's ends and must stay open. With pipes numbered 3 to 6, out[1]
    // (6) has just replaced in[1] on 4, so 5 and 6 are closed.
    for (int fd : {in[0], in[1], out[0], out[1]}) {
      if (fd > 4) close(fd);
    }
    const int log = open((dir + "/browser.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(log, 2);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    const std::vector<std::string> args = {
        KZT_CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--autoplay-policy=no-user-gesture-required", "--remote-debugging-pipe",
        "--user-data-dir=" + dir + "/profile", "--enable-logging=stderr", "--v=0", "about:blank"};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and the buffered output that
    // the child inherited from the test process.
    _exit(127);
  }
  // Were out[1] kept open here, read() would never report the end of the pipe after the browser
  // exits.
  close(in[0]);
  close(out[1]);
  toBrowser_ = in[1];
  fromBrowser_ = out[0];
  // A write to a browser that has gone then fails, and Send returns -1, instead of the signal
  // ending the whole test process.
  signal(SIGPIPE, SIG_IGN);
}

BrowserSession::~BrowserSession() {
  if (pid_ <= 0) return;
  Send("Browser.close", "{}", false);
  close(toBrowser_);
  // Up to 100 waits of 50 ms, about 5 s, for an orderly exit before the browser is killed and
  // reaped.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      close(fromBrowser_);
      return;
    }
    usleep(50000);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  close(fromBrowser_);
}

// `params` must already be JSON text, since it is inserted unescaped. The write loop carries on
// after a partial write.
int BrowserSession::Send(const std::string& method, const std::string& params, bool inSession) {
  const int id = nextId_++;
  std::string message = "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" + params;
  if (inSession && !session_.empty()) message += ",\"sessionId\":\"" + session_ + "\"";
  message += "}";
  message += '\0';
  for (size_t done = 0; done < message.size();) {
    const ssize_t n = write(toBrowser_, message.data() + done, message.size() - done);
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return id;
}

void BrowserSession::Note(const std::string& message) {
  if (message.find("\"method\":\"Runtime.exceptionThrown\"") != std::string::npos) {
    exceptions_ += "exception: " + JsonStringField(message, "description") + "\n";
  }
}

std::string BrowserSession::Await(int id, const std::string& event, int seconds) {
  // The comma ends the number, so the prefix for 7 does not match the answer to 70.
  const std::string answer = "{\"id\":" + std::to_string(id) + ",";
  const std::string awaited = "\"method\":\"" + event + "\"";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    for (size_t nul; (nul = buffer_.find('\0')) != std::string::npos;) {
      std::string message = buffer_.substr(0, nul);
      // A message that is not the awaited one is dropped for good, so a later call cannot find it.
      // Bytes after the NUL stay for the next round or call.
      buffer_.erase(0, nul + 1);
      Note(message);
      if (id != 0 && message.compare(0, answer.size(), answer) == 0) return message;
      if (id == 0 && message.find(awaited) != std::string::npos) return message;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      error_ = "no answer from the browser within " + std::to_string(seconds) + " s";
      return "";
    }
    pollfd p{fromBrowser_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the fixed deadline decides
    // whether to give up.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[65536];
    const ssize_t n = read(fromBrowser_, chunk, sizeof chunk);
    if (n <= 0) {
      error_ = "the browser closed its pipe";
      return "";
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

bool BrowserSession::Open(const std::string& url) {
  if (pid_ <= 0) return false;
  const std::string created = Await(Send("Target.createTarget", "{\"url\":\"about:blank\"}", false), "", 30);
  const std::string target = JsonStringField(created, "targetId");
  if (target.empty()) return false;
  const std::string attached =
      Await(Send("Target.attachToTarget", "{\"targetId\":\"" + target + "\",\"flatten\":true}", false), "", 30);
  session_ = JsonStringField(attached, "sessionId");
  if (session_.empty()) return false;
  Await(Send("Page.enable", "{}"), "", 30);
  Await(Send("Runtime.enable", "{}"), "", 30);
  // The answer is not awaited by itself: that wait would discard a load event arriving before it.
  // Page.enable comes first because page events are reported only once it is on.
  Send("Page.navigate", "{\"url\":" + analysis::JsonString(url) + "}");
  return !Await(0, "Page.loadEventFired", 60).empty();
}

std::string BrowserSession::Evaluate(const std::string& expression, int seconds) {
  // Await sets a reason only on failure, so an old one would otherwise outlive a successful call.
  error_.clear();
  const std::string reply = Await(
      Send("Runtime.evaluate", "{\"expression\":" + analysis::JsonString(expression) + ",\"awaitPromise\":true,\"returnByValue\":true}"),
      "", seconds);
  if (reply.empty()) return "";
  if (reply.find("\"exceptionDetails\"") != std::string::npos) {
    error_ = JsonStringField(reply, "description");
    if (error_.empty()) error_ = reply;
    return "";
  }
  const size_t result = reply.find("\"result\":{\"result\":");
  if (reply.find("\"type\":\"string\"", result) != std::string::npos) return JsonStringField(reply, "value", result);
  const size_t value = reply.find("\"value\":", result);
  if (value == std::string::npos) return "";
  // 8 is the length of "value": with its quotes and colon. From "value":42,"description":"42" the
  // text up to the comma is taken, giving 42.
  const size_t end = reply.find_first_of(",}", value + 8);
  return reply.substr(value + 8, end - value - 8);
}

std::string BrowserSession::Console() {
  std::ifstream log(dir_ + "/browser.log");
  std::string line, lines;
  while (std::getline(log, line)) {
    if (line.find(":CONSOLE") != std::string::npos) lines += line + "\n";
  }
  return lines + exceptions_;
}

}  // namespace kzt::test
