// The report's drawings read back from the page: routes go around boxes
// with their amounts free, and every pane over time puts a bar at the same
// x, its sound included (bars of different lengths in time, by a tempo
// change, must still line up).
#include <gtest/gtest.h>
#include <png.h>

#include <cctype>
#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/analysis/routing_checks.h"
#include "tests/test_support.h"

namespace kzt {
namespace {

// Eight bars of two seconds, then of 1.6 s from bar 4 on; a kick only at the
// start of bars 2 and 5, nothing before it and its tail gone before the next.
// The kick also goes straight to the master past the chain's boxes.
constexpr char kSong[] = R"(# Sections (bars):
#   0-3  first
#   4-7  second
#
song bpm=120 tpb=8 bar=32 length=8
machine kick DrumSynth
machine pad PolySynth
machine f1 Filter
machine eq Equalizer
machine crush Distortion
route pad -> f1 -> eq -> crush -> master
route kick -> master 200
route kick -> eq 60
route pad -> crush 90
set master bpm=120
set master 4 bpm=75
set kick sweep_pitch=70 tone_pitch=3 sweep_time=14 sweep_shape=254 tone_decay=20 tone_shape=100
pattern hit for kick step=32
  tone
  230
arrange kick
  2 hit
  5 hit
)";
constexpr int kBars = 8;
const int kHitBars[] = {2, 5};

struct Element {
  std::string tag;
  std::map<std::string, std::string> attributes;
  double Number(const std::string& name) const {
    const auto it = attributes.find(name);
    return it == attributes.end() ? NAN : std::stod(it->second);
  }
  bool Has(const std::string& name) const { return attributes.count(name) > 0; }
};

// The elements of the drawing with id `id` (written with single quotes).
std::vector<Element> Pane(const std::string& html, const std::string& id) {
  const size_t start = html.find("<svg id='" + id + "'");
  if (start == std::string::npos) return {};
  const std::string svg = html.substr(start, html.find("</svg>", start) - start);
  // Scanned by hand: libstdc++'s regex recurses once per character, and the
  // spectrogram's tag carries a whole PNG, which overflows the stack under
  // the address sanitizer.
  std::vector<Element> out;
  for (size_t open = svg.find('<'); open != std::string::npos; open = svg.find('<', open + 1)) {
    size_t nameEnd = open + 1;
    while (nameEnd < svg.size() && svg[nameEnd] >= 'a' && svg[nameEnd] <= 'z') ++nameEnd;
    const size_t close = svg.find('>', nameEnd);
    if (nameEnd == open + 1 || close == std::string::npos) continue;
    Element e{svg.substr(open + 1, nameEnd - open - 1), {}};
    for (size_t at = nameEnd; at < close;) {
      const size_t equals = svg.find("='", at);
      if (equals == std::string::npos || equals >= close) break;
      size_t nameStart = equals;
      while (nameStart > at && (std::islower(static_cast<unsigned char>(svg[nameStart - 1])) || svg[nameStart - 1] == '-')) --nameStart;
      const size_t valueEnd = svg.find('\'', equals + 2);
      if (valueEnd == std::string::npos || valueEnd >= close) break;
      if (nameStart < equals) e.attributes[svg.substr(nameStart, equals - nameStart)] = svg.substr(equals + 2, valueEnd - equals - 2);
      at = valueEnd + 1;
    }
    out.push_back(std::move(e));
    open = close;
  }
  return out;
}

std::vector<double> Numbers(const std::string& text) {
  std::vector<double> out;
  static const std::regex number(R"(-?[0-9]+(\.[0-9]+)?)");
  for (auto n = std::sregex_iterator(text.begin(), text.end(), number); n != std::sregex_iterator(); ++n) {
    out.push_back(std::stod(n->str()));
  }
  return out;
}

std::vector<uint8_t> Base64Decode(const std::string& text) {
  static const std::string table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const size_t v = table.find(c);
    if (v == std::string::npos) continue;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if ((count += 6) >= 8) out.push_back(static_cast<uint8_t>(bits >> (count -= 8)));
  }
  return out;
}

// Starts of sound after silence: the first of each run of sounding columns.
std::vector<int> Onsets(const std::vector<bool>& sounding) {
  std::vector<int> out;
  for (size_t x = 0; x < sounding.size(); ++x) {
    if (sounding[x] && (x == 0 || !sounding[x - 1])) out.push_back(static_cast<int>(x));
  }
  return out;
}

class ReportDrawingTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test::MakeTempDir(); }
  std::string Report(const std::string& song) {
    const test::CommandResult r = test::RunProgram({test::BinaryPath("kzt"), "report", song, "-o", "r.html"}, dir_);
    EXPECT_EQ(0, r.status) << r.err;
    const std::vector<uint8_t> bytes = test::ReadFileBytes(dir_ + "/r.html");
    return std::string(bytes.begin(), bytes.end());
  }
  std::string FixtureReport() {
    test::WriteFileBytes(dir_ + "/s.song", std::vector<uint8_t>(kSong, kSong + sizeof kSong - 1));
    return Report("s.song");
  }
  std::string dir_;
};

TEST_F(ReportDrawingTest, RoutesGoAroundBoxesAndAmountsStayFree) {
  struct Case {
    std::string song;
    size_t routes;
  };
  const Case cases[] = {{"s.song", 7}, {test::SourcePath("data/tovrik__orvanta.song"), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.song);
    const std::string html = c.song == "s.song" ? FixtureReport() : Report(c.song);
    std::vector<analysis::Rect> boxes;
    std::vector<test::DrawnRoute> routes;
    std::vector<Element> amounts;
    for (const Element& e : Pane(html, "routing")) {
      const std::string kind = e.attributes.count("class") ? e.attributes.at("class") : "";
      if (kind == "machine") {
        const size_t i = static_cast<size_t>(e.Number("data-machine"));
        boxes.resize(std::max(boxes.size(), i + 1));
        boxes[i] = {e.Number("x"), e.Number("y"), e.Number("width"), e.Number("height")};
      } else if (kind == "route") {
        test::DrawnRoute r{static_cast<int>(e.Number("data-from")), static_cast<int>(e.Number("data-to")), {}, {}};
        const std::vector<double> xy = Numbers(e.attributes.at("points"));
        for (size_t k = 0; k + 1 < xy.size(); k += 2) r.points.push_back({xy[k], xy[k + 1]});
        routes.push_back(r);
      } else if (kind == "amount") {
        amounts.push_back(e);
      }
    }
    ASSERT_EQ(routes.size(), amounts.size());
    if (c.routes > 0) {
      EXPECT_EQ(c.routes, routes.size());
    }
    EXPECT_GT(routes.size(), 5u);
    // The text's extent at 10 px: digits under 6 px wide, from 9 px above
    // the baseline to 2 below (the browser test measures the real glyphs).
    for (size_t i = 0; i < routes.size(); ++i) {
      const double x = amounts[i].Number("x"), y = amounts[i].Number("y");
      EXPECT_EQ(routes[i].source, amounts[i].Number("data-from"));
      EXPECT_EQ(routes[i].destination, amounts[i].Number("data-to"));
      routes[i].label = {x - 1, y - 9, 6.0 * 3 + 2, 11};
    }
    std::string faults;
    for (const std::string& f : test::RoutingFaults(boxes, routes)) faults += f + "\n";
    EXPECT_EQ("", faults);
  }
}

TEST_F(ReportDrawingTest, EveryTimePaneSharesOneAxis) {
  const std::string html = FixtureReport();
  // Each bar's x and the end's from the arrangement's hover strips.
  std::vector<double> barX(kBars + 1, NAN);
  for (const Element& e : Pane(html, "arrangement")) {
    if (e.attributes.count("class") && e.attributes.at("class") == "hover") {
      const int b = static_cast<int>(e.Number("data-bar"));
      ASSERT_LT(b, kBars);
      barX[b] = e.Number("x");
      barX[b + 1] = e.Number("x") + e.Number("width");
    }
  }
  for (double x : barX) ASSERT_FALSE(std::isnan(x));
  // A short song spreads over the page's width.
  EXPECT_GE(barX[kBars] - barX[0], 1000);
  EXPECT_LE(barX[kBars], 1400);

  // Everything drawn for one bar (section ruler, hover strips, level cells,
  // note marks) starts at that bar's x in every pane.
  for (const char* id : {"arrangement", "levels", "waveform", "spectrogram", "loudness"}) {
    SCOPED_TRACE(id);
    const std::vector<Element> pane = Pane(html, id);
    int sections = 0, placed = 0;
    for (const Element& e : pane) {
      if (!e.Has("data-bar")) continue;
      const std::string kind = e.attributes.at("class");
      const int b = static_cast<int>(e.Number("data-bar"));
      const double x = e.Number("x") - (kind == "notes" ? 1 : 0);
      EXPECT_NEAR(barX[b], x, 0.01) << kind << " of bar " << b;
      if (kind == "section") ++sections;
      ++placed;
    }
    EXPECT_EQ(2, sections);
    EXPECT_GE(placed, kBars + 2);
  }

  // The sound itself: the waveform's and the spectrogram's columns start to
  // sound where the kick's bars start.
  std::vector<bool> wave(static_cast<size_t>(barX[kBars]) + 1, false);
  for (const Element& e : Pane(html, "waveform")) {
    if (e.tag != "path") continue;
    static const std::regex stroke(R"(M([0-9.]+) ([0-9.]+)V([0-9.]+))");
    const std::string d = e.attributes.at("d");
    for (auto m = std::sregex_iterator(d.begin(), d.end(), stroke); m != std::sregex_iterator(); ++m) {
      const double x = std::stod((*m)[1]), top = std::stod((*m)[2]), bottom = std::stod((*m)[3]);
      if (bottom - top > 1 && x < wave.size()) wave[static_cast<size_t>(x)] = true;
    }
  }
  const std::vector<int> waveOnsets = Onsets(wave);
  ASSERT_EQ(2u, waveOnsets.size());
  for (int k = 0; k < 2; ++k) EXPECT_NEAR(barX[kHitBars[k]], waveOnsets[k], 1.0) << "waveform, bar " << kHitBars[k];

  const std::vector<Element> spectrogram = Pane(html, "spectrogram");
  const auto image = std::find_if(spectrogram.begin(), spectrogram.end(), [](const Element& e) { return e.tag == "image"; });
  ASSERT_NE(spectrogram.end(), image);
  EXPECT_EQ(barX[0], image->Number("x"));
  EXPECT_NEAR(barX[kBars] - barX[0], image->Number("width"), 1.0);
  const std::string href = image->attributes.at("href");
  const std::vector<uint8_t> png = Base64Decode(href.substr(href.find(',') + 1));
  png_image decoded{};
  decoded.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&decoded, png.data(), png.size()));
  decoded.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(decoded));
  ASSERT_TRUE(png_image_finish_read(&decoded, nullptr, rgb.data(), 0, nullptr));
  EXPECT_EQ(image->Number("width"), decoded.width);
  // A column sounds when some cell is far from the colour of silence.
  std::vector<bool> columns(static_cast<size_t>(barX[0]) + decoded.width, false);
  for (size_t row = 0; row < decoded.height; ++row) {
    for (size_t c = 0; c < decoded.width; ++c) {
      const uint8_t* p = &rgb[3 * (row * decoded.width + c)];
      if (p[0] + p[1] > 120) columns[static_cast<size_t>(barX[0]) + c] = true;
    }
  }
  const std::vector<int> spectrumOnsets = Onsets(columns);
  ASSERT_EQ(2u, spectrumOnsets.size());
  // Each column's window is 8192 frames wide, so sound shows a few columns
  // before it starts.
  for (int k = 0; k < 2; ++k) EXPECT_NEAR(barX[kHitBars[k]] - 4, spectrumOnsets[k], 5.0) << "spectrogram, bar " << kHitBars[k];

  // The loudness curves put each bar's point at its middle.
  for (const Element& e : Pane(html, "loudness")) {
    if (e.tag != "polyline") continue;
    const std::vector<double> xy = Numbers(e.attributes.at("points"));
    ASSERT_FALSE(xy.empty());
    for (size_t k = 0; k < xy.size(); k += 2) {
      const auto bar = std::upper_bound(barX.begin(), barX.end(), xy[k]) - barX.begin() - 1;
      ASSERT_TRUE(bar >= 0 && bar < kBars) << xy[k];
      EXPECT_NEAR((barX[bar] + barX[bar + 1]) / 2, xy[k], 0.01);
    }
  }
}

}  // namespace
}  // namespace kzt
