#include "analysis/notes/notes_json.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdio>

namespace nv {

std::expected<std::string, json::JsonError> detect_settings_fingerprint(const DetectConfig& c) {
  auto value = encode_detect_config(c);
  if (!value) return std::unexpected(std::move(value.error()));
  const std::string text = value->dump();
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length < 8) {
    json::JsonError error;
    error.message = "the settings digest could not be made";
    return std::unexpected(std::move(error));
  }
  std::string out;
  char pair[3];
  for (std::size_t i = 0; i < 8; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    out += pair;
  }
  return out;
}

}  // namespace nv
