/*
 * Holds the whole banner as one compile-time string, joined from adjacent literals, and hands it
 * out as a view into static storage, so callers neither free it nor need any set-up first. The CR
 * LF pairs are part of the text, so it has to go out through a stream that does not translate line
 * ends.
 */
#include "player/banner.h"

namespace kzt {

namespace {
// A frame line of 75 dashes.
#define KZT_BANNER_RULE "---------------------------------------------------------------------------"
// Every line ends in CR LF; the centred block pads on the left only.
constexpr char kBannerText[] =
    KZT_BANNER_RULE "\r\n"
    "                               Tovrik of QXL\r\n"
    "                             proudly presents\r\n"
    "                             \"tovrik__orvanta\"\r\n"
    "                   a pocket-sized executable music entry\r\n"
    "                  made for the streamed-music contest at\r\n"
    "                    the Lantern Hollow Winter Gathering\r\n"
    "                           held under the motto\r\n"
    "                     (every note made, none recorded)\r\n"
    KZT_BANNER_RULE "\r\n"
    "Greetings fly out to Glimmerdune, Frostvane and the Saltmarsh Tape Club,\r\n"
    "to Velvet Modulus, Nullbeacon, Tessellite and the Kettle Orchestra,\r\n"
    "to everyone who carried speakers up the hill to the Gathering,\r\n"
    "to the night owls who keep the old trackers humming after midnight,\r\n"
    "and to you, listening through whatever speakers you have at hand.\r\n"
    KZT_BANNER_RULE "\r\n"
    "Find more of our music at https://qxl.example.org/\r\n"
    KZT_BANNER_RULE "\r\n"
    "This below is the millisec counter:\r\n"
    "\r\n";
#undef KZT_BANNER_RULE
}  // namespace

// The array's size counts the terminating NUL, which the minus one keeps out of the printed text.
std::string_view Banner() { return std::string_view(kBannerText, sizeof kBannerText - 1); }

}  // namespace kzt
