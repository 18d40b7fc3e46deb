// kzt web SONG|MODULE [-o song.html] [--edit]: one self-contained HTML page
// that plays the song in a browser with the engine compiled to WebAssembly,
// and with --edit also edits its text.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/atomic_output.h"
#include "tools/kzt_common.h"
#include "tools/kzt_input.h"
#include "tools/kzt_options.h"
#include "tools/web_assets.h"

namespace kzt::tool {
namespace {

constexpr char kUsage[] =
    "usage: kzt web SONG|MODULE [-o song.html] [--edit]\n"
    "Writes one HTML page that plays the song in any current browser, from the\n"
    "file alone (no network, nothing installed): play and pause, bar, beat, time\n"
    "and section, a seek bar with the sections, a loop over bars, solo and mute\n"
    "per generator, and a download of the WAV file 'kzt render' writes.\n"
    "  -o FILE  output (default: the input with its extension replaced by .html)\n"
    "  --edit   the page also edits the song text: compiled on every change, the\n"
    "           mistakes shown at their line, the new version heard from the next\n"
    "           tick on; open and save .song files\n";

#ifdef KZT_HAVE_WEB_WASM

std::string Text(const unsigned char* bytes, size_t size) { return std::string(reinterpret_cast<const char*>(bytes), size); }

std::string Base64(const unsigned char* bytes, size_t size) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (size_t i = 0; i < size; i += 3) {
    const uint32_t n = (uint32_t{bytes[i]} << 16) | (i + 1 < size ? uint32_t{bytes[i + 1]} << 8 : 0) |
                       (i + 2 < size ? uint32_t{bytes[i + 2]} : 0);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < size ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < size ? kDigits[n & 63] : '=';
  }
  return out;
}

// A JSON string that is also safe inside a <script> element: no '<', so no
// "</script>" can end it early.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string HtmlText(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Fills the template's @@NAME@@ places in one pass, so nothing filled in is
// read as a place again.
std::string FillTemplate(const std::string& page, const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out;
  size_t at = 0;
  while (true) {
    const size_t open = page.find("@@", at);
    const size_t close = open == std::string::npos ? open : page.find("@@", open + 2);
    if (close == std::string::npos) break;
    const std::string name = page.substr(open + 2, close - open - 2);
    bool known = false;
    for (const auto& [key, value] : values) {
      if (key != name) continue;
      out += page.substr(at, open - at) + value;
      known = true;
    }
    if (!known) out += page.substr(at, close + 2 - at);
    at = close + 2;
  }
  return out + page.substr(at);
}
#endif

}  // namespace

int WebCommand(int argc, char** argv) {
  std::string path, output;
  bool edit = false;
  const int parsed = CommandLine("web", kUsage, "SONG")
                         .Text("-o", &output, "-o needs a file name")
                         .Flag("--edit", &edit)
                         .Parse(argc, argv, &path);
  if (parsed != CommandLine::kGoOn) return parsed;
#ifndef KZT_HAVE_WEB_WASM
  std::fprintf(stderr,
               "kzt web: this kzt was built without the web page's engine (kzt.wasm): run ./build.sh web\n"
               "(it installs emscripten), then build kzt again\n");
  return kExitFailure;
#else
  if (output.empty()) output = ReplaceExtension(path, ".html");
  SongInput input;
  const int loaded = ReadSongInput(path, &input);
  if (loaded != kExitOk) return loaded;

  const std::string name = BaseName(path);
  const std::string song =
      input.fromSource
          ? "{\"name\": " + JsonString(name) + ", \"text\": " + JsonString(input.sourceText) + "}"
          : "{\"name\": " + JsonString(name) + ", \"module\": \"" + Base64(input.module.data(), input.module.size()) + "\"}";
  const std::string html = FillTemplate(Text(web::kPageHtml, web::kPageHtmlSize),
                                        {{"TITLE", HtmlText(name)},
                                         {"LOADER", Text(web::kLoaderJs, web::kLoaderJsSize)},
                                         {"WORKER", Text(web::kWorkerJs, web::kWorkerJsSize)},
                                         {"WORKLET", Text(web::kWorkletJs, web::kWorkletJsSize)},
                                         {"PAGE", Text(web::kPageJs, web::kPageJsSize)},
                                         {"WASM", Base64(web::kWasm, web::kWasmSize)},
                                         {"SONG", song},
                                         {"EDIT", edit ? "true" : "false"}});
  AtomicOutput out;
  std::string error;
  if (!out.Open(output, &error) || !out.Write(html.data(), html.size(), &error) || !out.Commit(&error)) {
    out.Abort();
    PrintWriteFailure("web", output, error);
    return kExitFailure;
  }
  return kExitOk;
#endif
}

}  // namespace kzt::tool
