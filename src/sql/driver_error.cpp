#include "sql/driver_error.h"

#include "lib/text.h"

namespace zelkor::sql {

using text::ascii_lower;

DataErrorDto classify_error(std::string_view message, std::string_view causes, Phase phase, std::string_view action) {
  std::string text(message);
  if (!causes.empty()) text.append(" | ").append(causes);
  auto lower = ascii_lower(text);
  auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
  DataErrorKind kind;
  if (has("timed out") || has("timeout")) {
    kind = DataErrorKind::Timeout;
  } else if (phase == Phase::Statement) {
    kind = has("cancel") || has("abort") ? DataErrorKind::Aborted : DataErrorKind::Unknown;
  } else if (has("dns") || has("resolve") || has("name or service") || has("failed to lookup")) {
    kind = DataErrorKind::Dns;
  } else if (has("tls") || has("ssl") || has("certificate") || has("handshake")) {
    kind = DataErrorKind::Tls;
  } else {
    kind = DataErrorKind::Connect;
  }
  std::string out = "Could not ";
  out.append(action).append(" (").append(data_error_kind_name(kind)).append("): ").append(message);
  return DataErrorDto{kind, std::move(out)};
}

DataErrorDto connect_error(std::string_view message, std::string_view causes, std::string_view action) {
  return classify_error(message, causes, Phase::Connecting, action);
}

DataErrorDto statement_error(std::string_view message) {
  return classify_error(message, "", Phase::Statement, "run the statement");
}

DataErrorDto config_error(std::string message) {
  return DataErrorDto{DataErrorKind::Config, std::move(message)};
}

DataErrorDto unfilled_placeholder_error() {
  return config_error("The statement holds a ? placeholder that no parameter fills. Write parameters as :name.");
}

}  // namespace zelkor::sql
