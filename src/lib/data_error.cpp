#include "lib/data_error.h"

#include <algorithm>

namespace zelkor {

std::string_view data_error_kind_name(DataErrorKind kind) {
  switch (kind) {
    case DataErrorKind::Config: return "config";
    case DataErrorKind::Connect: return "connect";
    case DataErrorKind::Dns: return "dns";
    case DataErrorKind::Tls: return "tls";
    case DataErrorKind::Timeout: return "timeout";
    case DataErrorKind::Aborted: return "aborted";
    case DataErrorKind::Unknown: return "unknown";
  }
  return "unknown";
}

Json to_json(const DataErrorDto& error) {
  return Json{{"kind", data_error_kind_name(error.kind)}, {"message", error.message}};
}

CommandResult fail_data(DataErrorKind kind, std::string message) {
  return std::unexpected(to_json(DataErrorDto{kind, std::move(message)}));
}

std::string redact_secrets(std::string_view text, const std::vector<std::string>& secrets) {
  std::vector<std::string_view> ordered;
  for (const auto& secret : secrets) {
    if (secret.size() >= MIN_REDACTED_SECRET_BYTES) ordered.emplace_back(secret);
  }
  std::sort(ordered.begin(), ordered.end(), [](auto a, auto b) { return a.size() > b.size(); });
  std::string out(text);
  for (auto secret : ordered) {
    // Most secrets are absent from most texts: only rebuild the text when there is a hit.
    if (out.find(secret) == std::string::npos) continue;
    std::string next;
    next.reserve(out.size());
    std::size_t pos = 0;
    while (true) {
      auto hit = out.find(secret, pos);
      if (hit == std::string::npos) break;
      next.append(out, pos, hit - pos).append(REDACTED);
      pos = hit + secret.size();
    }
    next.append(out, pos, std::string::npos);
    out = std::move(next);
  }
  return out;
}

}  // namespace zelkor
