// kzt web SONG|MODULE [-o song.html] [--edit]: one self-contained HTML page
// that plays the song in a browser with the engine compiled to WebAssembly,
// and with --edit also edits its text.
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/html_text.h"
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

// Takes the size explicitly, so a zero byte among the embedded bytes does not end the string
// early.
std::string Text(const unsigned char* bytes, size_t size) { return std::string(reinterpret_cast<const char*>(bytes), size); }

// Cuts after the last slash of either kind: "songs/a.song" gives "a.song", a path without one
// comes back whole, and a path ending in one gives an empty name.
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
    // In "a@@X@@b" the markers are found at 1 and 4, so the name is the one character at 3. With X
    // set to "1", "a1" is appended and the scan goes on at 6, past the closing marker; the final
    // return adds "b".
    const size_t open = page.find("@@", at);
    const size_t close = open == std::string::npos ? open : page.find("@@", open + 2);
    // Covers both no marker left and an opening one without its partner; the rest of the page is
    // then copied as it stands.
    if (close == std::string::npos) break;
    const std::string name = page.substr(open + 2, close - open - 2);
    bool known = false;
    // The search goes on after a match, so keys must be distinct: a repeated key would append the
    // text before the place and a value once more.
    for (const auto& [key, value] : values) {
      if (key != name) continue;
      out += page.substr(at, open - at) + value;
      known = true;
    }
    // An unknown name is kept together with both its markers, so template text that merely looks
    // like a place survives.
    if (!known) out += page.substr(at, close + 2 - at);
    at = close + 2;
  }
  return out + page.substr(at);
}
#endif

}  // namespace

// Options are parsed even in a build without the web engine, so usage and option errors behave the
// same there; only then does such a build report what it lacks and fail. Otherwise the song is
// read, the embedded page filled in, and the result written in one piece.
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
  // A song source travels as text, which the page can show and edit; a module travels as Base64,
  // whose characters need no escaping inside the JSON quotes.
  const std::string song =
      input.fromSource
          ? "{\"name\": " + analysis::JsonString(name) + ", \"text\": " + analysis::JsonString(input.sourceText) + "}"
          : "{\"name\": " + analysis::JsonString(name) + ", \"module\": \"" + analysis::Base64(input.module) + "\"}";
  // Each value is encoded for where it lands: the title is escaped as HTML, the binary engine
  // becomes Base64 text, and the edit flag becomes a bare true or false. The scripts go in as they
  // are.
  const std::string html = FillTemplate(Text(web::kPageHtml, web::kPageHtmlSize),
                                        {{"TITLE", analysis::EscapeHtml(name)},
                                         {"LOADER", Text(web::kLoaderJs, web::kLoaderJsSize)},
                                         {"WORKER", Text(web::kWorkerJs, web::kWorkerJsSize)},
                                         {"WORKLET", Text(web::kWorkletJs, web::kWorkletJsSize)},
                                         {"PAGE", Text(web::kPageJs, web::kPageJsSize)},
                                         {"WASM", analysis::Base64(web::kWasm, web::kWasmSize)},
                                         {"SONG", song},
                                         {"EDIT", edit ? "true" : "false"}});
  AtomicOutput out;
  std::string error;
  // The steps run in order and stop at the first that fails, leaving its message in error; Abort
  // then gives up the unfinished output.
  if (!out.Open(output, &error) || !out.Write(html.data(), html.size(), &error) || !out.Commit(&error)) {
    out.Abort();
    PrintWriteFailure("web", output, error);
    return kExitFailure;
  }
  return kExitOk;
#endif
}

}  // namespace kzt::tool
