/*
 * Collects a command's options through chained calls, then reads argv straight into the caller's
 * variables. Each stored Option has one of its three target pointers set, and Parse tells the kind
 * of option by which one it is. Variables whose option is not given keep their value, so callers
 * put the defaults there first. Only pointers are kept, so names, messages and targets must live
 * until Parse has run, and the usage text for as long as UsageError may be called.
 */
#include "tools/kzt_options.h"

#include <cstdio>

#include "tools/kzt_common.h"

namespace kzt::tool {

CommandLine::CommandLine(const char* command, const char* usage, const char* inputName)
    : command_(command), usage_(usage), inputName_(inputName) {}

CommandLine& CommandLine::Flag(const char* name, bool* on) {
  options_.push_back(Option{name, on, nullptr, nullptr, 0, 0, nullptr});
  return *this;
}

CommandLine& CommandLine::Text(const char* name, std::string* value, const char* needs) {
  options_.push_back(Option{name, nullptr, value, nullptr, 0, 0, needs});
  return *this;
}

CommandLine& CommandLine::Count(const char* name, long long min, long long max, long long* value, const char* needs) {
  options_.push_back(Option{name, nullptr, nullptr, value, min, max, needs});
  return *this;
}

CommandLine& CommandLine::SoloAndMute(std::string* soloList, std::string* muteList) {
  Text("--solo", soloList, "--solo needs machine names or indices");
  return Text("--mute", muteList, "--mute needs machine names or indices");
}

// `input` must be empty on entry, as emptiness is how Parse knows that none was given yet.
int CommandLine::Parse(int argc, char** argv, std::string* input) const {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage_, stdout);
      return kExitOk;
    }
    const Option* option = nullptr;
    for (const Option& o : options_) {
      if (arg == o.name) option = &o;
    }
    if (option != nullptr) {
      if (option->flag != nullptr) {
        *option->flag = true;
        continue;
      }
      // Takes the next argument as the value even if it begins with a dash. At the end of the line
      // the value is empty, which is reported as missing.
      const std::string value = i + 1 < argc ? argv[++i] : "";
      if (value.empty()) return UsageError(option->needs);
      if (option->text != nullptr) {
        *option->text = value;
      } else if (!ParseCount(value, option->max, option->count) || *option->count < option->min) {
        return UsageError(option->needs);
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option '" + arg + "'");
    } else if (input->empty()) {
      *input = arg;
    } else {
      return UsageError(std::string("more than one ") + inputName_ + " given");
    }
  }
  if (input->empty()) return UsageError(std::string("no ") + inputName_ + " given");
  return kGoOn;
}

int CommandLine::UsageError(const std::string& message) const {
  std::fprintf(stderr, "kzt %s: %s\n%s", command_, message.c_str(), usage_);
  return kExitUsage;
}

}  // namespace kzt::tool
