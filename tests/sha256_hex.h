#pragma once
// SHA-256 as hex digits, for the tests that pin output by its digest.
#include <openssl/evp.h>

#include <cstdio>
#include <string>

namespace kzt::test {

// SHA-256 of `size` bytes as 64 lowercase hex digits.
inline std::string Sha256Hex(const void* data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) != 1) return "digest failed";
  std::string hex;
  char byte[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

}  // namespace kzt::test
