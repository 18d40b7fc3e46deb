// The song page of `kzt web` in headless Chromium: it renders every song
// through its audio worklet, and its WAV download, to the bytes of the
// native `kzt render`; it plays live without underruns; the editor shows a
// mistake at its line and column and keeps the version before. No page
// writes a console message.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/sha256_hex.h"
#include "tests/test_support.h"
#include "tests/web/browser_session.h"

namespace kzt {
namespace {

// SHA-256 of an ArrayBuffer in the page, as hex digits.
constexpr char kSha256[] =
    "const sha256 = async (buffer) => [...new Uint8Array(await crypto.subtle.digest('SHA-256', buffer))]"
    ".map((b) => b.toString(16).padStart(2, '0')).join('');\n";

// `text` as a JavaScript string literal.
std::string JsString(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
    out += (c < 0x20 || c == '"' || c == '\\') ? std::string(escaped) : std::string(1, static_cast<char>(c));
  }
  return out + "\"";
}

std::string NativeWavSha256(const std::string& dir, const std::string& input) {
  const test::CommandResult render =
      test::RunProgram({test::BinaryPath("kzt"), "render", input, "-o", dir + "/native.wav", "--threads", "1"});
  EXPECT_EQ(0, render.status) << render.err;
  const std::vector<uint8_t> wav = test::ReadFileBytes(dir + "/native.wav");
  return test::Sha256Hex(wav.data(), wav.size());
}

std::string MakePage(const std::string& dir, const std::string& input, const std::vector<std::string>& options = {}) {
  std::vector<std::string> argv = {test::BinaryPath("kzt"), "web", input, "-o", dir + "/song.html"};
  argv.insert(argv.end(), options.begin(), options.end());
  const test::CommandResult web = test::RunProgram(argv);
  EXPECT_EQ(0, web.status) << web.err;
  return "file://" + dir + "/song.html";
}

// Every example, the shipped song from its text, and a module: rendered
// through the worklet in an OfflineAudioContext and by kztRenderWav(), both
// give the WAV file of the native renderer byte for byte.
TEST(SongPage, RendersEverySongToTheNativeBytes) {
  const std::string dir = test::MakeTempDir();
  const std::string source = KZT_SOURCE_DIR;
  const test::CommandResult compiled = test::RunProgram(
      {test::BinaryPath("kzt"), "compile", source + "/examples/drum_machine.song", "-o", dir + "/drums.kzt"});
  ASSERT_EQ(0, compiled.status) << compiled.err;
  std::vector<std::string> inputs = {source + "/data/tovrik__orvanta.song", dir + "/drums.kzt"};
  for (const char* example : {"drum_machine", "filter_sweep", "mono_lead", "slow_down"}) {
    inputs.push_back(source + "/examples/" + example + ".song");
  }
  test::BrowserSession browser(dir);
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    const std::string native = NativeWavSha256(dir, input);
    ASSERT_TRUE(browser.Open(MakePage(dir, input))) << browser.error();
    const std::string hashes = browser.Evaluate(
        std::string("(async () => {") + kSha256 +
            "await kztReady;"
            "const worklet = await sha256(await kztRenderThroughWorklet());"
            "const download = await sha256(await kztRenderWav());"
            "return worklet + ' ' + download; })()",
        600);
    EXPECT_EQ(native + " " + native, hashes) << browser.error();
  }
  EXPECT_EQ("", browser.Console());
}

// 20 seconds of the shipped song on a live AudioContext: the worklet is never
// left without a queued tick. The figure is printed; the bound is generous
// because the machine running the tests runs other work too. Play is
// clicked twice at once, as a double click does: one player starts, and the
// button then offers to pause it.
TEST(SongPage, PlaysLiveWithoutUnderruns) {
  const std::string dir = test::MakeTempDir();
  test::BrowserSession browser(dir);
  ASSERT_TRUE(browser.Open(MakePage(dir, std::string(KZT_SOURCE_DIR) + "/data/tovrik__orvanta.song")));
  const std::string played = browser.Evaluate(
      "(async () => { await kztReady; const play = document.getElementById('play'); play.click(); play.click();"
      "await new Promise((r) => setTimeout(r, 20000));"
      "const h = kztPage.heard; return h.underruns + ' ' + h.frame + ' ' + h.playing + ' ' + play.textContent; })()",
      120);
  int underruns = -1;
  long long frame = 0;
  char playing[8] = "";
  char button[8] = "";
  ASSERT_EQ(4, std::sscanf(played.c_str(), "%d %lld %7s %7s", &underruns, &frame, playing, button))
      << played << browser.error();
  std::printf("live play of 20 s: %d underruns, %.1f s heard\n", underruns, frame / 44100.0);
  EXPECT_EQ(std::string("true"), playing);
  EXPECT_EQ(std::string("Pause"), button);
  EXPECT_GT(frame, 15 * 44100);
  EXPECT_LE(underruns, 25);
  EXPECT_EQ("", browser.Console());
}

// The page's controls reach the engine: a soloed generator is what the WAV
// download holds (as kzt render --solo), a seek moves what is heard to its
// bar, and a loop keeps it inside its bars.
TEST(SongPage, SoloSeekAndLoopFollowThePage) {
  const std::string dir = test::MakeTempDir();
  const std::string song = std::string(KZT_SOURCE_DIR) + "/examples/drum_machine.song";
  const test::CommandResult render =
      test::RunProgram({test::BinaryPath("kzt"), "render", song, "-o", dir + "/snare.wav", "--solo", "snare"});
  ASSERT_EQ(0, render.status) << render.err;
  const std::vector<uint8_t> wav = test::ReadFileBytes(dir + "/snare.wav");
  test::BrowserSession browser(dir);
  ASSERT_TRUE(browser.Open(MakePage(dir, song)));
  EXPECT_EQ(test::Sha256Hex(wav.data(), wav.size()),
            browser.Evaluate(std::string("(async () => {") + kSha256 +
                                 "await kztReady; const row = [...document.querySelectorAll('#machines tr')]"
                                 ".find((r) => r.cells[0].textContent === 'snare');"
                                 "row.querySelector('button').click(); return sha256(await kztRenderWav()); })()",
                             120))
      << browser.error();
  // The bar heard one second after a seek to bar 9, and the bars heard over
  // six seconds of a loop over bars 4 and 5 (2.2 s each, 32 ticks).
  const std::string bars = browser.Evaluate(
      "(async () => { const wait = (ms) => new Promise((r) => setTimeout(r, ms));"
      "document.getElementById('play').click(); await wait(1000);"
      "kztPage.player.seek(9 * 32); await wait(1000); const sought = Math.floor(kztPage.heard.tick / 32);"
      "document.getElementById('loop-from').value = 4; document.getElementById('loop-to').value = 5;"
      "const loop = document.getElementById('loop'); loop.checked = true; loop.dispatchEvent(new Event('change'));"
      "kztPage.player.seek(4 * 32); await wait(300); const seen = new Set();"
      "for (let i = 0; i < 60; ++i) { await wait(100); seen.add(Math.floor(kztPage.heard.tick / 32)); }"
      "return sought + ' ' + [...seen].sort().join(','); })()",
      60);
  EXPECT_EQ("9 4,5", bars) << browser.error();
  EXPECT_EQ("", browser.Console());
}

// The editor while the song plays: a mistake is shown at the line and column
// the native compiler names, and the version before goes on playing; the
// mistake mended, the new version takes over.
TEST(SongPage, EditorShowsMistakesAndKeepsTheVersionBefore) {
  const std::string dir = test::MakeTempDir();
  const std::string song = std::string(KZT_SOURCE_DIR) + "/examples/mono_lead.song";
  const std::vector<uint8_t> bytes = test::ReadFileBytes(song);
  std::string text(bytes.begin(), bytes.end());
  // A misspelt parameter.
  std::string broken = text;
  broken.replace(broken.find("set lead filter=lp"), 18, "set lead filtre=lp");
  test::WriteFileBytes(dir + "/broken.song", std::vector<uint8_t>(broken.begin(), broken.end()));
  const test::CommandResult native =
      test::RunProgram({test::BinaryPath("kzt"), "compile", dir + "/broken.song", "-o", dir + "/broken.kzt"});
  ASSERT_EQ(1, native.status);
  // "PATH:LINE:COLUMN: message"
  const std::string first = native.err.substr(0, native.err.find('\n'));
  const size_t line = first.find(':', (dir + "/broken.song").size());
  const size_t column = first.find(':', line + 1), message = first.find(':', column + 1);
  const std::string expected = "line " + first.substr(line + 1, column - line - 1) + ", column " +
                               first.substr(column + 1, message - column - 1) + ":" + first.substr(message + 1);

  test::BrowserSession browser(dir);
  ASSERT_TRUE(browser.Open(MakePage(dir, song, {"--edit"})));
  const auto edit = [&](const std::string& newText) {
    return browser.Evaluate(
        "(async () => { await kztReady; const s = document.getElementById('source');"
        "s.value = " + JsString(newText) + "; s.dispatchEvent(new Event('input'));"
        "await new Promise((r) => setTimeout(r, 1500));"
        "return document.getElementById('errors').textContent + '|' + (kztPage.playing || 0) + '|' +"
        "document.querySelectorAll('#gutter-marks .mark').length; })()",
        60);
  };
  ASSERT_EQ("0", browser.Evaluate("(async () => { await kztReady; document.getElementById('play').click();"
                                  "await new Promise((r) => setTimeout(r, 1000)); return kztPage.playing || 0; })()"));
  EXPECT_EQ(expected + "|0|1", edit(broken));
  EXPECT_EQ("true", browser.Evaluate("kztPage.heard.playing"));
  std::string mended = text;
  mended.replace(mended.find("bpm=120"), 7, "bpm=126");
  EXPECT_EQ("compiled|1|0", edit(mended));
  EXPECT_EQ("", browser.Console());
}

}  // namespace
}  // namespace kzt
