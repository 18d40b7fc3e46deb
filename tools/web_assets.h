#pragma once
// The song page of `kzt web`, compiled into kzt by embed_bytes: the page's
// template and scripts from web/, and kzt.wasm when the web build was there
// when kzt was configured (KZT_HAVE_WEB_WASM).
#include <cstddef>

namespace kzt::web {

extern const unsigned char kPageHtml[];
extern const size_t kPageHtmlSize;
extern const unsigned char kPageJs[];
extern const size_t kPageJsSize;
extern const unsigned char kLoaderJs[];
extern const size_t kLoaderJsSize;
extern const unsigned char kWorkerJs[];
extern const size_t kWorkerJsSize;
extern const unsigned char kWorkletJs[];
extern const size_t kWorkletJsSize;
#ifdef KZT_HAVE_WEB_WASM
extern const unsigned char kWasm[];
extern const size_t kWasmSize;
#endif

}  // namespace kzt::web
