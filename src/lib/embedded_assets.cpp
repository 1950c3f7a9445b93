/*
 * Serves files held Brotli-compressed in a blob linked into the program. A table built on first
 * use maps each path to its record; a lookup takes the record's offset and size, finds that slice
 * of the blob and unpacks it afresh, so no unpacked copy is kept between calls. The content
 * security policy is also built once, from the inline script hashes.
 */
#include <brotli/decode.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "lib/assets.h"

namespace zelkor::generated {
struct PackedAsset {
  const char* path;
  std::size_t offset;
  std::size_t size;
};
extern const PackedAsset PACKED_ASSETS[];
extern const std::size_t PACKED_ASSET_COUNT;
// A null pointer ends this array; the policy loop relies on it, as no count is declared.
extern const char* const INLINE_SCRIPT_HASHES[];
}  // namespace zelkor::generated

// The blob is linked in by the assembler (see the generated assets_blob.S).
extern "C" const char zelkor_assets_blob[];

namespace zelkor {
namespace {

std::optional<std::string> decompress(const char* data, std::size_t size) {
  auto* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  // Only a first guess at the unpacked size: append grows the string when the data expands
  // further.
  out.reserve(size * 3);
  const auto* next_in = reinterpret_cast<const uint8_t*>(data);
  std::size_t available_in = size;
  uint8_t buffer[4096];
  BrotliDecoderResult result;
  // Each pass offers the whole buffer again and keeps just what was written: with 1000 bytes left
  // over, 3096 are appended. All the input is given up front, so a truncated stream leaves the
  // loop asking for more input and ends as nullopt.
  do {
    uint8_t* next_out = buffer;
    std::size_t available_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buffer), sizeof buffer - available_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

class EmbeddedTable : public AssetTable {
 public:
  EmbeddedTable() {
    for (std::size_t i = 0; i < generated::PACKED_ASSET_COUNT; ++i) {
      m_index.emplace(generated::PACKED_ASSETS[i].path, &generated::PACKED_ASSETS[i]);
    }
  }

  std::optional<std::string> lookup(std::string_view key) const override {
    // Stored paths are matched with a leading slash: "app.js" is looked up as "/app.js", and an
    // empty key as "/".
    std::string normalised = key.starts_with('/') ? std::string(key) : "/" + std::string(key);
    auto it = m_index.find(normalised);
    if (it == m_index.end()) return std::nullopt;
    return decompress(zelkor_assets_blob + it->second->offset, it->second->size);
  }

 private:
  std::unordered_map<std::string, const generated::PackedAsset*> m_index;
};

}  // namespace

const AssetTable& embedded_assets() {
  static const EmbeddedTable table;
  return table;
}

const std::string& embedded_content_security_policy() {
  static const std::string policy = [] {
    std::vector<std::string> hashes;
    for (auto* hash = generated::INLINE_SCRIPT_HASHES; *hash != nullptr; ++hash) hashes.emplace_back(*hash);
    return content_security_policy(hashes);
  }();
  return policy;
}

}  // namespace zelkor
