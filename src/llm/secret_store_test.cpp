#include "llm/secret_store.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/testing/fakes.h"
#include "llm/secret_memory_backend.h"

namespace zelkor::llm {
namespace {

using Read = std::expected<std::optional<std::string>, std::string>;

// A store over a memory backend that the test can still inspect and break.
struct MemoryStore {
  MemoryStore() {
    auto owned = std::make_unique<MemorySecretBackend>();
    backend = owned.get();
    store = std::make_unique<SecretStore>(std::move(owned));
  }
  MemorySecretBackend* backend;
  std::unique_ptr<SecretStore> store;
};

std::string manifest_of(std::string_view count) {
  return std::string(MANIFEST_MARKER) + std::string(count);
}

TEST(SecretText, ManifestCountParsesOnlyUnsignedDecimals) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> count;
  };
  const Case cases[] = {
      {"0", 0},
      {"3", 3},
      {"+3", 3},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-3", std::nullopt},
      {"3a", std::nullopt},
      {" 3", std::nullopt},
      {"++3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_manifest_count(c.text), c.count) << "count '" << c.text << "'";
}

TEST(SecretText, SplitCountsCharactersNotBytes) {
  std::string four_byte;
  for (int i = 0; i < 2500; ++i) four_byte += "\U0001F511";
  auto pieces = split_characters(four_byte, 1000);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(count_characters(pieces[0]), 1000u);
  EXPECT_EQ(pieces[0].size(), 4000u);
  EXPECT_EQ(count_characters(pieces[2]), 500u);
  EXPECT_EQ(pieces[0] + pieces[1] + pieces[2], four_byte);
  EXPECT_EQ(split_characters("", 1000), std::vector<std::string>{""});
}

TEST(SecretKeyRules, ProviderIdsAreComparedExactly) {
  struct Case {
    std::string provider;
    bool known;
  };
  const Case cases[] = {
      {"openai", true},   {"gemini", true},        {"ollama", true},     {"bedrock", true}, {"lmstudio", true},
      {"kestrova", true}, {"anthropic", true},     {"openrouter", true}, {"OpenAI", false}, {"openai ", false},
      {"", false},        {"zelkor-cloud", false}, {"mistral", false},
  };
  for (const auto& c : cases) {
    auto result = check_provider_id(c.provider);
    EXPECT_EQ(result.has_value(), c.known) << c.provider;
    if (!c.known) {
      EXPECT_EQ(result.error(), "Unknown provider '" + c.provider + "'.");
    }
  }
}

TEST(SecretKeyRules, KeysNeedOneOfThreePrefixes) {
  struct Case {
    std::string key;
    bool allowed;
  };
  const Case cases[] = {
      {"mcp:server-1:TOKEN", true},
      {"mcp:preset:github:TOKEN", true},
      {"conn:c1:password", true},
      {"zelkor-auth:device-token", true},
      {"zelkor-auth:worker-token", true},
      {"conn", false},
      {"zelkor-auth", false},
      {"mcp", false},
      {"openai", false},
      {"MCP:x", false},
      {" conn:x", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto result = check_secret_key_prefix(c.key);
    EXPECT_EQ(result.has_value(), c.allowed) << c.key;
    if (!c.allowed) {
      EXPECT_EQ(result.error(), "Secret key must start with 'mcp:', 'conn:' or 'zelkor-auth:'.");
    }
  }
}

TEST(SecretStoreManifest, DamagedManifestsTable) {
  struct Case {
    const char* label;
    std::string count;
    std::vector<int> chunks;  // chunk items present
    Read read;
    std::vector<std::string> left_after_clear;
  };
  const std::string K = "conn:c:pw";
  const Case cases[] = {
      {"plus sign", "+3", {0, 1, 2}, std::optional<std::string>{"p0p1p2"}, {}},
      {"count zero", "0", {}, std::optional<std::string>{""}, {}},
      {"count zero leaves strays", "0", {0}, std::optional<std::string>{""}, {chunk_account(K, 0)}},
      {"negative",
       "-3",
       {0, 1, 2},
       std::unexpected("Stored key manifest is corrupt."),
       {chunk_account(K, 0), chunk_account(K, 1), chunk_account(K, 2)}},
      {"trailing letter", "3a", {0}, std::unexpected("Stored key manifest is corrupt."), {chunk_account(K, 0)}},
      {"empty count", "", {}, std::unexpected("Stored key manifest is corrupt."), {}},
      {"past 64 bits",
       "18446744073709551616",
       {0},
       std::unexpected("Stored key manifest is corrupt."),
       {chunk_account(K, 0)}},
      {"chunk 1 of 3 missing", "3", {0, 2}, std::unexpected("A stored key chunk is missing."), {}},
  };
  for (const auto& c : cases) {
    MemoryStore m;
    m.backend->put(K, manifest_of(c.count));
    for (int i : c.chunks) m.backend->put(chunk_account(K, i), "p" + std::to_string(i));
    EXPECT_EQ(m.store->read_secret_value(K), c.read) << c.label;
    EXPECT_TRUE(m.store->clear_secret_value(K).has_value()) << c.label;
    std::vector<std::string> left;
    for (const auto& [account, data] : m.backend->items()) left.push_back(account);
    EXPECT_EQ(left, c.left_after_clear) << c.label;
  }
}

TEST(SecretStoreManifest, PlainValueStartingWithTheMarkerIsReadAsManifest) {
  MemoryStore m;
  ASSERT_TRUE(m.store->store_secret_value("conn:c:x", manifest_of("1")).has_value());
  m.backend->put(chunk_account("conn:c:x", 0), "inner");
  EXPECT_EQ(m.store->read_secret_value("conn:c:x"), Read(std::optional<std::string>{"inner"}));
  // Shorter than the marker, or any other beginning: a plain value.
  m.backend->put("conn:c:y", "\x01zelkor-chunks");
  EXPECT_EQ(m.store->read_secret_value("conn:c:y"), Read(std::optional<std::string>{"\x01zelkor-chunks"}));
}

std::string repeated(std::string_view unit, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += unit;
  return text;
}

// Whatever step of a store fails, the value stored before must still read back unchanged.
TEST(SecretStoreWrites, FailingWriteKeepsThePreviousValue) {
  struct Value {
    const char* label;
    std::string text;
  };
  const Value olds[] = {
      {"short", "old-secret"}, {"three pieces", repeated("o", 2500)}, {"two pieces", repeated("p", 1500)}};
  const Value news[] = {{"short", "new"}, {"two pieces", repeated("n", 1999)}, {"five pieces", repeated("f", 4500)}};
  const std::string key = "mcp:server:TOKEN";
  for (const auto& old_value : olds) {
    for (const auto& new_value : news) {
      for (std::size_t allowed = 0; allowed < 8; ++allowed) {
        MemoryStore m;
        ASSERT_TRUE(m.store->store_secret_value(key, old_value.text).has_value());
        m.backend->fail_writes_after(allowed);
        auto stored = m.store->store_secret_value(key, new_value.text);
        auto read = m.store->read_secret_value(key);
        ASSERT_TRUE(read.has_value()) << old_value.label << " -> " << new_value.label << " after " << allowed;
        if (stored) {
          EXPECT_EQ(**read, new_value.text) << old_value.label << " -> " << new_value.label;
        } else {
          EXPECT_EQ(stored.error(), "Could not store the key: the disk is full");
          EXPECT_EQ(**read, old_value.text) << old_value.label << " -> " << new_value.label << " after " << allowed;
        }
      }
    }
  }
}

TEST(SecretStoreWrites, ReplacingLongWithShortOrShorterLeavesNoStaleChunk) {
  MemoryStore m;
  const std::string key = "conn:c1:password";
  ASSERT_TRUE(m.store->store_secret_value(key, repeated("x", 4500)).has_value());
  EXPECT_EQ(m.backend->items().size(), 6u);
  ASSERT_TRUE(m.store->store_secret_value(key, repeated("y", 1500)).has_value());
  EXPECT_EQ(m.backend->items().size(), 3u);
  EXPECT_EQ(m.backend->items().count(chunk_account(key, 2)), 0u);
  ASSERT_TRUE(m.store->store_secret_value(key, "short").has_value());
  ASSERT_EQ(m.backend->items().size(), 1u);
  EXPECT_EQ(m.backend->items().at(key), "short");
}

TEST(SecretStoreErrors, BackendFailuresBecomeTheirSentences) {
  {
    MemoryStore m;
    m.backend->set_unreachable(true);
    EXPECT_EQ(m.store->read_secret_value("conn:a:b").error(), "Could not access the OS keychain: the store is locked");
    EXPECT_EQ(m.store->store_secret_value("conn:a:b", "v").error(),
              "Could not access the OS keychain: the store is locked");
    EXPECT_EQ(m.store->clear_secret_value("conn:a:b").error(), "Could not access the OS keychain: the store is locked");
  }
  {
    // A chunk that cannot be deleted stops the remove and keeps the manifest, so a retry can finish it.
    MemoryStore m;
    ASSERT_TRUE(m.store->store_secret_value("conn:a:b", repeated("z", 3000)).has_value());
    m.backend->fail_remove_of(chunk_account("conn:a:b", 1));
    EXPECT_EQ(m.store->clear_secret_value("conn:a:b").error(),
              "Could not remove a stored key chunk: the item is in use");
    EXPECT_EQ(m.store->read_secret_value("conn:a:b").error(), "A stored key chunk is missing.");
    m.backend->fail_remove_of("none");
    EXPECT_TRUE(m.store->clear_secret_value("conn:a:b").has_value());
    EXPECT_TRUE(m.backend->items().empty());
  }
  {
    MemoryStore m;
    ASSERT_TRUE(m.store->store_secret_value("conn:a:b", "v").has_value());
    m.backend->fail_remove_of("conn:a:b");
    EXPECT_EQ(m.store->clear_secret_value("conn:a:b").error(), "Could not remove the stored value: the item is in use");
  }
}

TEST(SecretStoreReads, ConnectionSecretsLiveUnderTheirConnectionKey) {
  MemoryStore m;
  m.backend->put("conn:db-1:password", "hunter22");
  EXPECT_EQ(m.store->read_connection_secret("db-1", "password"), Read(std::optional<std::string>{"hunter22"}));
  EXPECT_EQ(m.store->read_connection_secret("db-1", "user"), Read(std::optional<std::string>{}));
}

TEST(SecretStoreService, TestRunsMayRedirectTheServiceName) {
  ::unsetenv("ZELKOR_KEYCHAIN_SERVICE");
  EXPECT_EQ(keychain_service_name(), "zelkor-agent-studio");
  ::setenv("ZELKOR_KEYCHAIN_SERVICE", "zelkor-agent-studio-test", 1);
  EXPECT_EQ(keychain_service_name(), "zelkor-agent-studio-test");
  ::unsetenv("ZELKOR_KEYCHAIN_SERVICE");
}

}  // namespace
}  // namespace zelkor::llm
