#pragma once
#include <cstddef>

namespace kzt {

// The song module compiled into the programs.
extern const unsigned char kEmbeddedModule[];
extern const size_t kEmbeddedModuleSize;

}  // namespace kzt
