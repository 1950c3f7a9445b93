#include "data/http_error.h"

#include "data/encoding.h"

namespace zelkor::data {

std::string timeout_message(std::uint64_t timeout_ms) {
  return "The request timed out after " + std::to_string(timeout_ms) + " ms before a response completed.";
}

DataErrorKind transfer_error_kind(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return DataErrorKind::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return DataErrorKind::Dns;
    case CURLE_COULDNT_CONNECT: return DataErrorKind::Connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED: return DataErrorKind::Tls;
    case CURLE_ABORTED_BY_CALLBACK: return DataErrorKind::Aborted;
    // A reset, an empty reply or a send/receive failure may come after the server got the request.
    default: return DataErrorKind::Unknown;
  }
}

DataErrorDto classify_transfer_error(CURLcode code, std::string_view detail, std::uint64_t timeout_ms) {
  auto kind = transfer_error_kind(code);
  if (kind == DataErrorKind::Timeout) return DataErrorDto{kind, timeout_message(timeout_ms)};
  std::string message = "Request failed (";
  message.append(data_error_kind_name(kind)).append("): ").append(curl_easy_strerror(code));
  auto extra = trim(detail);
  if (!extra.empty() && extra != curl_easy_strerror(code)) message.append(" (").append(extra).append(")");
  return DataErrorDto{kind, std::move(message)};
}

DataErrorDto name_lookup_error(std::string_view host, std::string_view reason) {
  std::string message = "Request failed (dns): Could not resolve host: ";
  message.append(host);
  if (!reason.empty()) message.append(" (").append(reason).append(")");
  return DataErrorDto{DataErrorKind::Dns, std::move(message)};
}

ResponseHeaders collect_headers(const std::vector<std::pair<std::string, std::string>>& headers) {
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
    auto key = ascii_lower(name);
    auto it = out.find(key);
    if (it == out.end()) {
      out.emplace(std::move(key), value);
    } else {
      it->second.append(", ").append(value);
    }
  }
  return out;
}

}  // namespace zelkor::data
