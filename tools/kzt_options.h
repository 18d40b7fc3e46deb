#pragma once
// The command line of a kzt command: its options and its one input. Every
// command reads its arguments through this, so --help, unknown options, a
// missing value and the input are handled and reported alike.
#include <string>
#include <vector>

namespace kzt::tool {

class CommandLine {
 public:
  // `command` as in "kzt COMMAND: message"; `usage` is printed for --help and
  // after every usage error; `inputName` names the input ("MODULE", "input").
  CommandLine(const char* command, const char* usage, const char* inputName);

  // An option without a value.
  CommandLine& Flag(const char* name, bool* on);
  // An option with a non-empty value; `needs` is the error without it
  // ("-o needs a file name").
  CommandLine& Text(const char* name, std::string* value, const char* needs);
  // An option with a whole number from `min` to `max`.
  CommandLine& Count(const char* name, long long min, long long max, long long* value, const char* needs);
  // --solo NAMES and --mute NAMES.
  CommandLine& SoloAndMute(std::string* soloList, std::string* muteList);

  // Reads argv[1..] into the options and `input`. Returns kGoOn when the
  // command should go on, else the status to exit with after printing the
  // usage (--help) or the usage error.
  static constexpr int kGoOn = -1;
  int Parse(int argc, char** argv, std::string* input) const;

  // Prints "kzt COMMAND: message" and the usage to stderr; returns kExitUsage.
  int UsageError(const std::string& message) const;

 private:
  struct Option {
    const char* name;
    bool* flag;
    std::string* text;
    long long* count;
    long long min, max;
    const char* needs;
  };
  const char* command_;
  const char* usage_;
  const char* inputName_;
  std::vector<Option> options_;
};

}  // namespace kzt::tool
