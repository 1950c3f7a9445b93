/*
 * Turns a data error into the JSON error value of a failed command, with the kind as lower-case
 * text beside the message.
 */
#include "lib/data_error.h"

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
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "unknown";
}

Json to_json(const DataErrorDto& error) {
  return Json{{"kind", data_error_kind_name(error.kind)}, {"message", error.message}};
}

CommandResult fail_data(DataErrorKind kind, std::string message) {
  return std::unexpected(to_json(DataErrorDto{kind, std::move(message)}));
}

}  // namespace zelkor
