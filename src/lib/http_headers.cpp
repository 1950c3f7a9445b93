#include "lib/http_headers.h"

#include "lib/data_error.h"

namespace zelkor {

ResponseHeaders collect_headers(const std::vector<std::pair<std::string, std::string>>& headers,
                                const std::vector<std::string>& secrets) {
  ResponseHeaders out;
  for (const auto& [name, value] : headers) {
    bool visible = true;
    for (unsigned char c : value) {
      if (c != '\t' && (c < 0x20 || c > 0x7E)) {
        visible = false;
        break;
      }
    }
    if (!visible) continue;
    std::string key = name;
    for (auto& c : key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::string clean = secrets.empty() ? value : redact_secrets(value, secrets);
    auto [it, inserted] = out.try_emplace(std::move(key), clean);
    if (!inserted) it->second.append(", ").append(clean);
  }
  return out;
}

}  // namespace zelkor
