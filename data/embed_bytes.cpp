// Turns a binary file into a C++ source defining the bytes as an array, so the
// programs carry the module without any tool beyond the compiler and CMake.
// Usage: embed_bytes IN OUT.cpp
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: embed_bytes IN OUT.cpp\n");
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (!in) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<unsigned char> bytes;
  unsigned char chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(in);
  std::FILE* out = std::fopen(argv[2], "w");
  if (!out) {
    std::perror(argv[2]);
    return 1;
  }
  std::fprintf(out, "// Generated from the song module by embed_bytes; do not edit.\n");
  std::fprintf(out, "#include \"data/embedded_module.h\"\n\nnamespace kzt {\n\n");
  std::fprintf(out, "alignas(16) const unsigned char kEmbeddedModule[%zu] = {\n", bytes.size() ? bytes.size() : 1);
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::fprintf(out, "%u,%s", bytes[i], (i % 32 == 31) ? "\n" : "");
  }
  std::fprintf(out, "};\nconst size_t kEmbeddedModuleSize = %zu;\n\n}  // namespace kzt\n", bytes.size());
  if (std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
