/*
 * Checks three pure helpers by direct calls, with no network traffic: the secret lookup, the
 * folding of response headers, and the mapping of libcurl codes to error kinds and messages.
 */
#include "data/secrets.h"

#include <gtest/gtest.h>

#include "data/http_error.h"
#include "lib/testing/fakes.h"

namespace zelkor::data {
namespace {

TEST(SecretOf, UnlistedNameIsMissing) {
  SecretMap secrets{{"token", "abc"}};
  // The padded name matches because the lookup trims its argument. The map keys are compared as
  // they are, so they must be stored trimmed.
  EXPECT_EQ(secret_of("conn-x", secrets, " token ").value(), "abc");
  auto missing = secret_of("conn-x", secrets, "accessToken");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "Connection \"conn-x\" is missing the secret \"accessToken\".");
}

TEST(CollectHeaders, LowerCasesJoinsRepeatsAndDropsNonAscii) {
  // Both spellings of the cookie header land under one lower-case key, values joined in arrival
  // order. The byte 0xE9 drops the whole x-name entry, while a tab inside a value is kept.
  auto headers = collect_headers({{"Set-Cookie", "a"},
                                  {"Content-Type", "text/plain"},
                                  {"set-cookie", "b"},
                                  {"X-Name", "caf\xe9"},
                                  {"X-Tab", "a\tb"}});
  EXPECT_EQ(headers, (ResponseHeaders{{"set-cookie", "a, b"}, {"content-type", "text/plain"}, {"x-tab", "a\tb"}}));
}

TEST(TransferErrors, KindsComeFromLibcurlCodes) {
  struct Case {
    CURLcode code;
    DataErrorKind kind;
  };
  for (const auto& c : std::vector<Case>{
           {CURLE_OPERATION_TIMEDOUT, DataErrorKind::Timeout},
           {CURLE_COULDNT_RESOLVE_HOST, DataErrorKind::Dns},
           {CURLE_COULDNT_CONNECT, DataErrorKind::Connect},
           {CURLE_SSL_CONNECT_ERROR, DataErrorKind::Tls},
           {CURLE_PEER_FAILED_VERIFICATION, DataErrorKind::Tls},
           {CURLE_SSL_CACERT_BADFILE, DataErrorKind::Tls},
           {CURLE_ABORTED_BY_CALLBACK, DataErrorKind::Aborted},
           // These may follow a request the server already received: never "connect".
           {CURLE_SEND_ERROR, DataErrorKind::Unknown},
           {CURLE_RECV_ERROR, DataErrorKind::Unknown},
           {CURLE_GOT_NOTHING, DataErrorKind::Unknown},
           {CURLE_PARTIAL_FILE, DataErrorKind::Unknown},
           {CURLE_URL_MALFORMAT, DataErrorKind::Unknown},
       }) {
    // All rows share this one check, so the libcurl text is streamed to show which code failed.
    EXPECT_EQ(transfer_error_kind(c.code), c.kind) << curl_easy_strerror(c.code);
  }
  // The message joins the kind, libcurl's own text for the code and the detail in brackets. The
  // limit of 1000 does not appear in it.
  auto refused = classify_transfer_error(CURLE_COULDNT_CONNECT, "Failed to connect to 127.0.0.1 port 9", 1000);
  EXPECT_EQ(refused.message,
            "Request failed (connect): Couldn't connect to server (Failed to connect to 127.0.0.1 port 9)");
  // A time-out drops the detail and reports the limit that was passed in, here 2500.
  auto timeout = classify_transfer_error(CURLE_OPERATION_TIMEDOUT, "Operation timed out", 2500);
  EXPECT_EQ(timeout.message, "The request timed out after 2500 ms before a response completed.");
}

}  // namespace
}  // namespace zelkor::data
