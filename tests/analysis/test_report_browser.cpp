// The report of a small song opened in headless Chromium: it loads without
// console errors, and its drawings, tables and images are there and not empty.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/test_support.h"

namespace kzt {
namespace {

constexpr char kSong[] = R"(# Sections (bars):
#   0-1  one
#   2-3  two
#
song bpm=120 tpb=4 bar=8 length=4
machine tone PolySynth window=0..3
machine beat DrumSynth window=0..4
machine echo StereoDelay
route tone -> echo 200
route echo -> master
route beat -> master 120
set tone bend=128 wave1=saw wave2=sine level1=200 level2=0 detune=128
set tone attack=1 decay=0 sustain=254 hold=254 release=1 filter=bypass
pattern tone_on for tone step=8
  note
  C-5
  E-5
pattern hit for beat step=8
  tone
  200
arrange tone beat
  0 tone_on*2 hit*4
)";

// The number of characters between "<TAG" and its closing tag.
size_t ElementLength(const std::string& dom, const std::string& open, const std::string& close) {
  const size_t start = dom.find(open);
  if (start == std::string::npos) return 0;
  const size_t end = dom.find(close, start);
  return end == std::string::npos ? 0 : end - start;
}

TEST(ReportInBrowser, OpensWithoutErrorsAndShowsEveryPart) {
  const std::string dir = test::MakeTempDir();
  test::WriteFileBytes(dir + "/s.song", std::vector<uint8_t>(kSong, kSong + sizeof kSong - 1));
  const test::CommandResult report = test::RunProgram({test::BinaryPath("kzt"), "report", "s.song", "-o", "r.html"}, dir);
  ASSERT_EQ(0, report.status) << report.err;

  const test::CommandResult browser = test::RunProgram(
      {KZT_CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
       "--disable-background-networking", "--disable-component-update", "--disable-sync",
       "--user-data-dir=" + dir + "/profile", "--enable-logging=stderr", "--v=0", "--dump-dom",
       "file://" + dir + "/r.html"},
      dir);
  ASSERT_EQ(0, browser.status) << browser.err;
  EXPECT_EQ(std::string::npos, browser.err.find("CONSOLE")) << browser.err;
  const std::string& dom = browser.out;
  for (const char* id : {"routing", "arrangement", "levels", "waveform", "loudness"}) {
    EXPECT_GT(ElementLength(dom, std::string("<svg id=\"") + id + "\"", "</svg>"), 300u) << id;
  }
  EXPECT_NE(std::string::npos, dom.find("src=\"data:image/png;base64,iVBORw0KGgo")) << "spectrogram";
  EXPECT_GT(ElementLength(dom, "<table id=\"figures\"", "</table>"), 300u);
  // Both sections have a row, and hovering bar 2 names its time, tick and patterns.
  EXPECT_NE(std::string::npos, dom.find("<td>two</td><td>2-3</td>"));
  EXPECT_NE(std::string::npos, dom.find("bar 2 | tick 16 | 0:02.000"));
  EXPECT_NE(std::string::npos, dom.find("tone: tone_on"));
  // Nothing is loaded from outside the page.
  EXPECT_EQ(std::string::npos, dom.find("src=\"http"));
}

}  // namespace
}  // namespace kzt
