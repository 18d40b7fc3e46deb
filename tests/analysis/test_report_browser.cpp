// The report of a small song opened in headless Chromium: it loads without
// console messages, and its drawings, tables and images are there and not
// empty; the same page with a planted fault shows that the check sees it.
#include <gtest/gtest.h>

#include <algorithm>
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

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct BrowserPage {
  std::string dom;      // the document after loading, as Chromium serialises it
  std::string console;  // every console message of the page, one per line
};

// Opens `file` in `dir` in headless Chromium and collects the page's console
// messages from its log (lines holding ":CONSOLE").
BrowserPage OpenInBrowser(const std::string& dir, const std::string& file) {
  const test::CommandResult browser = test::RunProgram(
      {KZT_CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
       "--disable-background-networking", "--disable-component-update", "--disable-sync",
       "--user-data-dir=" + dir + "/profile", "--enable-logging=stderr", "--v=0", "--dump-dom",
       "file://" + dir + "/" + file},
      dir);
  EXPECT_EQ(0, browser.status) << browser.err;
  BrowserPage page{browser.out, ""};
  size_t start = 0;
  while (start < browser.err.size()) {
    const size_t end = std::min(browser.err.find('\n', start), browser.err.size());
    const std::string line = browser.err.substr(start, end - start);
    if (line.find(":CONSOLE") != std::string::npos) page.console += line + "\n";
    start = end + 1;
  }
  return page;
}

class ReportInBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::MakeTempDir();
    test::WriteFileBytes(dir_ + "/s.song", std::vector<uint8_t>(kSong, kSong + sizeof kSong - 1));
    const test::CommandResult report =
        test::RunProgram({test::BinaryPath("kzt"), "report", "s.song", "-o", "r.html"}, dir_);
    ASSERT_EQ(0, report.status) << report.err;
    const std::vector<uint8_t> bytes = test::ReadFileBytes(dir_ + "/r.html");
    html_.assign(bytes.begin(), bytes.end());
  }
  std::string dir_, html_;
};

TEST_F(ReportInBrowser, OpensWithoutErrorsAndShowsEveryPart) {
  const BrowserPage page = OpenInBrowser(dir_, "r.html");
  EXPECT_EQ("", page.console);
  const std::string& dom = page.dom;
  for (const char* id : {"routing", "arrangement", "levels", "waveform", "spectrogram", "loudness"}) {
    EXPECT_GT(ElementLength(dom, std::string("<svg id=\"") + id + "\"", "</svg>"), 300u) << id;
  }
  EXPECT_NE(std::string::npos, dom.find("href=\"data:image/png;base64,iVBORw0KGgo")) << "spectrogram";
  EXPECT_GT(ElementLength(dom, "<table id=\"figures\"", "</table>"), 300u);
  // Both sections have a row, and hovering bar 2 names its time, tick,
  // patterns and notes.
  EXPECT_NE(std::string::npos, dom.find("<td>two</td><td>2-3</td>"));
  EXPECT_NE(std::string::npos, dom.find("bar 2 | tick 16 | 0:02.000"));
  EXPECT_NE(std::string::npos, dom.find("tone: tone_on, 1 note"));
  EXPECT_NE(std::string::npos, dom.find("beat: hit, 1 trigger"));
  // A note mark in each of the four bars of both lanes.
  EXPECT_EQ(8u, Count(dom, "<rect class=\"notes\""));
  // Nothing is loaded from outside the page.
  EXPECT_EQ(std::string::npos, dom.find("src=\"http"));
}

// Measures, with the fonts the browser really uses, that every route's
// amount lies clear of the boxes, of the other amounts and of the other
// routes; the page then holds <pre id="faults"> with the count checked and
// one line per fault.
constexpr char kAmountCheck[] = R"(<script>
const svg = document.getElementById('routing');
const boxes = [...svg.querySelectorAll('rect.machine')].map(r => r.getBBox());
const amounts = [...svg.querySelectorAll('text.amount')];
const routes = [...svg.querySelectorAll('polyline.route')];
const hit = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
const faults = ['checked ' + amounts.length];
amounts.forEach((t, i) => {
  const a = t.getBBox();
  boxes.forEach((b, j) => { if (hit(a, b)) faults.push('amount ' + i + ' under box ' + j); });
  amounts.forEach((u, j) => { if (j > i && hit(a, u.getBBox())) faults.push('amounts ' + i + ' and ' + j + ' overlap'); });
  routes.forEach((r, j) => {
    for (let k = 1; j != i && k < r.points.numberOfItems; ++k) {
      const p = r.points.getItem(k - 1), q = r.points.getItem(k);
      const line = {x: Math.min(p.x, q.x) - 0.5, y: Math.min(p.y, q.y) - 0.5,
                    width: Math.abs(p.x - q.x) + 1, height: Math.abs(p.y - q.y) + 1};
      if (hit(a, line)) faults.push('amount ' + i + ' crossed by route ' + j);
    }
  });
});
const out = document.createElement('pre');
out.id = 'faults';
out.textContent = faults.join('\n');
document.body.appendChild(out);
</script>)";

TEST_F(ReportInBrowser, AmountsStayClearOfBoxesAndRoutes) {
  struct Case {
    std::string name, planted, faults;
  };
  const Case cases[] = {
      {"as written", "", "<pre id=\"faults\">checked 3</pre>"},
      // The check sees an amount moved into its source's box.
      {"amount moved onto a box",
       "<script>const t = document.querySelector('text.amount');"
       "t.setAttribute('x', t.getAttribute('x') - 60);</script>",
       "under box"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string html = html_;
    html.insert(html.rfind("</body>"), c.planted + kAmountCheck);
    test::WriteFileBytes(dir_ + "/checked.html", std::vector<uint8_t>(html.begin(), html.end()));
    const BrowserPage page = OpenInBrowser(dir_, "checked.html");
    EXPECT_EQ("", page.console);
    EXPECT_NE(std::string::npos, page.dom.find(c.faults)) << page.dom.substr(std::min(page.dom.find("<pre"), page.dom.size()));
  }
}

// The console check sees real faults: the same report with a fault planted
// before its end reports it.
TEST_F(ReportInBrowser, ConsoleCheckCatchesPlantedErrors) {
  struct Case {
    std::string name, planted, message;
  };
  const Case cases[] = {
      {"script error", "<script>drawMissingChart();</script>", "drawMissingChart is not defined"},
      {"console.error", "<script>console.error('planted fault');</script>", "planted fault"},
      {"failing handler", "<img src='data:,' onerror='null.width'>", "Cannot read properties of null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string html = html_;
    html.insert(html.rfind("</body>"), c.planted);
    test::WriteFileBytes(dir_ + "/planted.html", std::vector<uint8_t>(html.begin(), html.end()));
    const BrowserPage page = OpenInBrowser(dir_, "planted.html");
    EXPECT_NE(std::string::npos, page.console.find(c.message)) << page.console;
  }
}

}  // namespace
}  // namespace kzt
