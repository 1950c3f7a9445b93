#include "lib/data_error.h"

#include <gtest/gtest.h>

namespace zelkor {
namespace {

TEST(RedactSecrets, LongestFirstAndOnlyFromEightBytes) {
  struct Case {
    const char* label;
    std::string text;
    std::vector<std::string> secrets;
    std::string expected;
  } cases[] = {
      {"every occurrence", "key=abcdefgh&again=abcdefgh", {"abcdefgh"}, "key=[redacted]&again=[redacted]"},
      {"short values stay", "pin=1234567", {"1234567"}, "pin=1234567"},
      {"a secret containing another is hidden whole",
       "token=abcdefgh12345678",
       {"abcdefgh", "abcdefgh12345678"},
       "token=[redacted]"},
      {"absent secret changes nothing", "plain text", {"missingvalue"}, "plain text"},
      {"duplicates are harmless", "x=secretvalue", {"secretvalue", "secretvalue"}, "x=[redacted]"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.text, c.secrets), c.expected) << c.label;
}

TEST(DataError, JsonShape) {
  EXPECT_EQ(to_json(DataErrorDto{DataErrorKind::Tls, "bad certificate"}),
            (Json{{"kind", "tls"}, {"message", "bad certificate"}}));
  auto failed = fail_data(DataErrorKind::Timeout, "late");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error()["kind"], "timeout");
}

}  // namespace
}  // namespace zelkor
