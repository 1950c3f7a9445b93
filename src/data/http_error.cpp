#include "data/http_error.h"

namespace zelkor::data {

std::string timeout_message(std::uint64_t timeout_ms) {
  return "The request timed out after " + std::to_string(timeout_ms) + " ms before a response completed.";
}

DataErrorDto classify_transfer_error(CURLcode code, std::string_view detail, std::uint64_t timeout_ms) {
  auto kind = transfer_error_kind(code);
  if (kind == DataErrorKind::Timeout) return DataErrorDto{kind, timeout_message(timeout_ms)};
  return DataErrorDto{kind, net::transfer_error_message(code, detail)};
}

DataErrorDto name_lookup_error(std::string_view host, std::string_view reason) {
  std::string message = "Request failed (dns): Could not resolve host: ";
  message.append(host);
  if (!reason.empty()) message.append(" (").append(reason).append(")");
  return DataErrorDto{DataErrorKind::Dns, std::move(message)};
}

}  // namespace zelkor::data
