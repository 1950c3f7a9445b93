/*
 * Turns a libcurl result code into a failure kind and into text; the full message puts the kind's
 * name in front and libcurl's sentence, with any added detail, after it.
 */
#include "lib/transfer_error.h"

#include "lib/text.h"

namespace zelkor::net {

DataErrorKind transfer_error_kind(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return DataErrorKind::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return DataErrorKind::Dns;
    case CURLE_COULDNT_CONNECT: return DataErrorKind::Connect;
    // This group also takes in failures of the local TLS setup, such as a CA file that can't be
    // read or an engine that isn't found, not only a failed handshake.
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

std::string transfer_error_text(CURLcode code, std::string_view detail) {
  std::string text = curl_easy_strerror(code);
  auto extra = zelkor::text::trim_ascii(detail);
  // The detail may be blank or repeat the sentence; either way the sentence stands alone, with no
  // empty or doubled parentheses.
  if (!extra.empty() && extra != text) text.append(" (").append(extra).append(")");
  return text;
}

std::string transfer_error_message(CURLcode code, std::string_view detail) {
  std::string message = "Request failed (";
  message.append(data_error_kind_name(transfer_error_kind(code)))
      .append("): ")
      .append(transfer_error_text(code, detail));
  return message;
}

}  // namespace zelkor::net
