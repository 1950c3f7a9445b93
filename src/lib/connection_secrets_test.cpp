/*
 * Checks the id rule at its borders, and the secret lookup through a reader that records each
 * requested key. The recorded keys show what was read and in which order, which the returned map
 * alone cannot.
 */
#include "lib/connection_secrets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/testing/fakes.h"

namespace zelkor {
namespace {

// Counts reads so a test can show that none happened.
class CountingReader : public testing::MapSecretReader {
 public:
  std::expected<std::optional<std::string>, std::string> read_secret_value(std::string_view key) override {
    // Recorded before the lookup, so a read that fails or finds nothing counts too.
    keys.emplace_back(key);
    return MapSecretReader::read_secret_value(key);
  }
  std::vector<std::string> keys;
};

TEST(ConnectionId, AcceptsConnDashAndUpTo64Characters) {
  struct Case {
    std::string id;
    bool valid;
  };
  // 64 characters after the prefix pass and 65 do not. "\xc3\xa9" is one accented letter in UTF-8,
  // two bytes outside the allowed set.
  for (const auto& c : std::vector<Case>{{"conn-A_9-z", true},
                                         {"conn-" + std::string(64, 'a'), true},
                                         {"conn-" + std::string(65, 'a'), false},
                                         {"conn-", false},
                                         {"conn-a.b", false},
                                         {"conn-\xc3\xa9", false},
                                         {"Conn-a", false},
                                         {"", false}}) {
    EXPECT_EQ(valid_connection_id(c.id), c.valid) << c.id;
  }
}

TEST(ResolveSecrets, EmptyListReadsNothingAndChecksNoId) {
  CountingReader reader;
  // The empty id would be refused if it were checked, so success shows that an empty list returns
  // first.
  auto secrets = resolve_connection_secrets(reader, "", {});
  ASSERT_TRUE(secrets.has_value());
  EXPECT_TRUE(secrets->empty());
  EXPECT_TRUE(reader.keys.empty());
}

TEST(ResolveSecrets, TrimsNamesSkipsEmptyOnesAndReadsConnKeys) {
  CountingReader reader;
  reader.set("conn:conn-x:apiKey", "value-1");
  // Four names give two reads and one entry: the first and last trim to the same "apiKey", and the
  // two blank ones are skipped.
  auto secrets = resolve_connection_secrets(reader, "conn-x", {" apiKey ", "", "  ", "apiKey"});
  ASSERT_TRUE(secrets.has_value());
  EXPECT_EQ(*secrets, (ConnectionSecrets{{"apiKey", "value-1"}}));
  EXPECT_EQ(reader.keys, (std::vector<std::string>{"conn:conn-x:apiKey", "conn:conn-x:apiKey"}));
}

TEST(ResolveSecrets, FailuresAreConfigErrorsWithTheirSentence) {
  struct Case {
    const char* label;
    std::string id;
    std::string store_failure;
    std::string message;
  };
  // The reader never holds apiKey. An empty store_failure leaves the store working, so the valid
  // id ends in a missing entry, while the two bad ids fail before the lookup.
  for (const auto& c : std::vector<Case>{
           {"bad id", "conn-a.b", "",
            "Invalid connection id \"conn-a.b\": expected conn- followed by 1 to 64 of A-Z a-z 0-9 _ -."},
           {"no id with keys", "", "",
            "Invalid connection id \"\": expected conn- followed by 1 to 64 of A-Z a-z 0-9 _ -."},
           {"missing entry", "conn-x", "", "Connection \"conn-x\" is missing the secret \"apiKey\"."},
           {"store failure", "conn-x", "Could not access the OS keychain: locked.",
            "Could not access the OS keychain: locked."},
       }) {
    CountingReader reader;
    if (!c.store_failure.empty()) reader.fail_with(c.store_failure);
    auto secrets = resolve_connection_secrets(reader, c.id, {"apiKey"});
    ASSERT_FALSE(secrets.has_value()) << c.label;
    EXPECT_EQ(secrets.error().kind, DataErrorKind::Config) << c.label;
    EXPECT_EQ(secrets.error().message, c.message) << c.label;
  }
}

}  // namespace
}  // namespace zelkor
