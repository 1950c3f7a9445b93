/*
 * Checks secret lookup against a fake reader, and the scrubbing of nested JSON. The lookup test
 * depends on its order, since the reader is switched to failing at the end.
 */
#include "sql/secrets.h"

#include <gtest/gtest.h>

#include "lib/testing/fakes.h"

namespace zelkor::sql {
namespace {

TEST(SqlSecrets, ResolveSecrets) {
  testing::MapSecretReader reader;
  reader.set("conn:conn-x:apiKey", "value-1");
  // A missing id is accepted as long as no secret is asked for.
  EXPECT_TRUE(resolve_secrets(reader, std::nullopt, {}).value().empty());
  // Names are trimmed, blank ones dropped and repeats merged, so three entries give one secret.
  auto trimmed = resolve_secrets(reader, "conn-x", {" apiKey ", "", "apiKey"});
  ASSERT_TRUE(trimmed.has_value());
  EXPECT_EQ(trimmed->size(), 1u);
  EXPECT_EQ(trimmed->at("apiKey"), "value-1");

  auto missing = resolve_secrets(reader, "conn-x", {"password"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "Connection \"conn-x\" is missing the secret \"password\".");

  // The ids break the rule in four ways: nothing after conn-, a dot, a non-ASCII letter, and 65
  // characters where 64 is the most.
  for (std::string id :
       std::vector<std::string>{"conn-", "conn-a.b", "conn-\xC3\xA9", "conn-" + std::string(65, 'a')}) {
    auto bad = resolve_secrets(reader, id, {"apiKey"});
    ASSERT_FALSE(bad.has_value()) << id;
    EXPECT_EQ(bad.error().message,
              "Invalid connection id \"" + id + "\": expected conn- followed by 1 to 64 of A-Z a-z 0-9 _ -.");
  }
  reader.set("conn:conn-A_9-z:k", "v");
  EXPECT_TRUE(resolve_secrets(reader, "conn-A_9-z", {"k"}).has_value());

  reader.fail_with("Could not read the OS keychain: locked");
  auto broken = resolve_secrets(reader, "conn-x", {"apiKey"});
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, DataErrorKind::Config);
  EXPECT_EQ(broken.error().message, "Could not read the OS keychain: locked");
}

TEST(SqlSecrets, ScrubValueLeavesKeysAndNonStrings) {
  // The first secret has eight characters and is replaced inside a longer string; the second has
  // seven and is left as it is.
  std::vector<std::string> secrets{"s3cretPW", "short7x"};
  auto value = Json::parse(R"({"s3cretPW":{"a":["x s3cretPW y", 5, true, null, "short7x"]}})");
  auto scrubbed = scrub_value(value, Redaction(secrets));
  EXPECT_EQ(scrubbed, Json::parse(R"({"s3cretPW":{"a":["x [redacted] y", 5, true, null, "short7x"]}})"));
}

}  // namespace
}  // namespace zelkor::sql
