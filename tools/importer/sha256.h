// SHA-256 of a byte buffer, for the provenance of the generated block (nettle).
#ifndef PAVISTO_TOOLS_IMPORTER_SHA256_H
#define PAVISTO_TOOLS_IMPORTER_SHA256_H

#include <nettle/sha2.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace importer {

inline std::string Sha256Hex(const std::vector<std::uint8_t>& data) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, data.size(), data.data());
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, SHA256_DIGEST_SIZE, digest);
  std::string hex;
  char two[3];
  for (std::uint8_t byte : digest) {
    std::snprintf(two, sizeof two, "%02x", byte);
    hex += two;
  }
  return hex;
}

}  // namespace importer

#endif
