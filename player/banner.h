#pragma once
#include <string_view>

namespace kzt {

// The player's fixed banner, printed once before the counter line: a framed
// block naming the piece and who presents it, greetings, the web-site line,
// and the heading of the millisecond counter followed by an empty line.
std::string_view Banner();

}  // namespace kzt
