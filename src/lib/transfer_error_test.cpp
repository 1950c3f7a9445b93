/*
 * Pins the mapping from libcurl codes to failure kinds, the wording of failure messages, and the
 * way raw response headers are collected. The expected sentences are libcurl's own, so a libcurl
 * that words an error differently fails the message test.
 */
#include "lib/transfer_error.h"

#include <gtest/gtest.h>

#include <vector>

#include "lib/http_headers.h"

namespace zelkor::net {
namespace {

TEST(TransferErrorKind, ComesFromLibcurlCodes) {
  struct Case {
    CURLcode code;
    DataErrorKind kind;
  };
  for (const auto& c : std::vector<Case>{
           {CURLE_OPERATION_TIMEDOUT, DataErrorKind::Timeout},
           {CURLE_COULDNT_RESOLVE_HOST, DataErrorKind::Dns},
           {CURLE_COULDNT_RESOLVE_PROXY, DataErrorKind::Dns},
           {CURLE_COULDNT_CONNECT, DataErrorKind::Connect},
           {CURLE_SSL_CONNECT_ERROR, DataErrorKind::Tls},
           {CURLE_PEER_FAILED_VERIFICATION, DataErrorKind::Tls},
           {CURLE_SSL_ENGINE_INITFAILED, DataErrorKind::Tls},
           {CURLE_USE_SSL_FAILED, DataErrorKind::Tls},
           {CURLE_ABORTED_BY_CALLBACK, DataErrorKind::Aborted},
           // These may follow a request the server already received: never "connect".
           {CURLE_SEND_ERROR, DataErrorKind::Unknown},
           {CURLE_RECV_ERROR, DataErrorKind::Unknown},
           {CURLE_GOT_NOTHING, DataErrorKind::Unknown},
       }) {
    EXPECT_EQ(transfer_error_kind(c.code), c.kind) << curl_easy_strerror(c.code);
  }
}

TEST(TransferErrorMessage, AddsTheDetailOnlyWhenItSaysMore) {
  // The detail has a space before it and a line break after it; both must be trimmed before it
  // goes into the parentheses.
  EXPECT_EQ(transfer_error_message(CURLE_COULDNT_CONNECT, " Failed to connect to 127.0.0.1 port 9\n"),
            "Request failed (connect): Couldn't connect to server (Failed to connect to 127.0.0.1 port 9)");
  // This detail equals libcurl's sentence, so it is left out rather than shown twice.
  EXPECT_EQ(transfer_error_message(CURLE_COULDNT_CONNECT, "Couldn't connect to server"),
            "Request failed (connect): Couldn't connect to server");
  EXPECT_EQ(transfer_error_message(CURLE_OPERATION_TIMEDOUT, ""), "Request failed (timeout): Timeout was reached");
  // The same text without the kind, for callers that word the failure themselves.
  EXPECT_EQ(transfer_error_text(CURLE_COULDNT_CONNECT, "Failed to connect to 127.0.0.1 port 9"),
            "Couldn't connect to server (Failed to connect to 127.0.0.1 port 9)");
  // White space alone is empty after trimming, so no `()` is added.
  EXPECT_EQ(transfer_error_text(CURLE_OPERATION_TIMEDOUT, " \n"), "Timeout was reached");
}

TEST(CollectHeaders, LowerCasesJoinsRepeatsDropsNonAsciiAndRedacts) {
  const std::vector<std::pair<std::string, std::string>> raw = {
      {"Set-Cookie", "a"}, {"Content-Type", "text/plain"},    {"set-cookie", "b"}, {"X-Name", "caf\xe9"},
      {"X-Tab", "a\tb"},   {"X-Echo", "Bearer sk-secret-123"}};
  // The two spellings of one name are joined in the order they came, `a, b`. `X-Name` is gone
  // because its value has a byte outside ASCII, while the tab in `X-Tab` is kept. Without a
  // Redaction argument the echoed token stays as it is.
  EXPECT_EQ(collect_headers(raw), (ResponseHeaders{{"set-cookie", "a, b"},
                                                   {"content-type", "text/plain"},
                                                   {"x-tab", "a\tb"},
                                                   {"x-echo", "Bearer sk-secret-123"}}));
  // Only the listed text is replaced; the `Bearer ` before it stays.
  EXPECT_EQ(collect_headers(raw, Redaction({"sk-secret-123"})).at("x-echo"), "Bearer [redacted]");
}

}  // namespace
}  // namespace zelkor::net
