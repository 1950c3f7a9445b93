#include <gtest/gtest.h>

#include <unistd.h>

#include "lib/testing/fakes.h"
#include "llm/secret_memory_backend.h"
#include "llm/secret_store.h"

namespace zelkor::llm {
namespace {

using zelkor::testing::FakeEnv;
using zelkor::testing::invoke;

Json ok(Json value) {
  return Json{{"ok", std::move(value)}};
}
Json err(std::string message) {
  return Json{{"error", std::move(message)}};
}

// The five commands over a given backend; the test keeps a view of the raw items.
class SecretCommandsHarness {
 public:
  explicit SecretCommandsHarness(std::unique_ptr<SecretBackend> backend) : m_store(std::move(backend)) {
    add_secret_commands(m_table, m_store);
  }
  // The outcome as {"ok": result} or {"error": value}, so failures print readably.
  Json call(std::string_view name, const Json& args) {
    auto result = invoke(m_table, name, args, m_env.env);
    return result ? Json{{"ok", *result}} : Json{{"error", result.error()}};
  }
  SecretStore& store() { return m_store; }
  const FakeEnv& env() const { return m_env; }

 private:
  SecretStore m_store;
  CommandTable m_table;
  FakeEnv m_env;
};

// Runs the command rows shared by the memory and the real keychain suites.
void check_command_rows(SecretCommandsHarness& h, const std::string& key) {
  EXPECT_EQ(h.call("has_secret", {{"key", key}}), ok(false)) << "never written";

  EXPECT_EQ(h.call("set_secret", {{"key", key}, {"value", "  abc  "}}), ok(nullptr));
  EXPECT_EQ(h.store().read_secret_value(key).value(), std::optional<std::string>("abc")) << "trimmed";
  EXPECT_EQ(h.call("has_secret", {{"key", key}}), ok(true));

  EXPECT_EQ(h.call("set_secret", {{"key", key}, {"value", "a b\tc"}}), ok(nullptr));
  EXPECT_EQ(h.store().read_secret_value(key).value(), std::optional<std::string>("a b\tc")) << "inner blanks stay";

  for (const char* blank : {" \t\r\n ", ""}) {
    ASSERT_EQ(h.call("set_secret", {{"key", key}, {"value", "back"}}), ok(nullptr));
    EXPECT_EQ(h.call("set_secret", {{"key", key}, {"value", blank}}), ok(nullptr));
    EXPECT_EQ(h.call("has_secret", {{"key", key}}), ok(false)) << "blank value '" << blank << "' deletes";
  }
}

void check_provider_rows(SecretCommandsHarness& h, const std::string& provider) {
  EXPECT_EQ(h.call("has_provider_key", {{"provider", provider}}), ok(false));
  EXPECT_EQ(h.call("set_provider_key", {{"provider", provider}, {"key", " sk-test-1234 \n"}}), ok(nullptr));
  EXPECT_EQ(h.call("has_provider_key", {{"provider", provider}}), ok(true));
  EXPECT_EQ(h.store().read_secret_value(provider).value(), std::optional<std::string>("sk-test-1234"));
  EXPECT_EQ(h.call("set_provider_key", {{"provider", provider}, {"key", "   "}}), ok(nullptr));
  EXPECT_EQ(h.call("has_provider_key", {{"provider", provider}}), ok(false));
}

std::unique_ptr<SecretBackend> memory() {
  return std::make_unique<MemorySecretBackend>();
}

TEST(SecretCommands, SetAndHasSecretTrimAndDeleteBlankValues) {
  SecretCommandsHarness h(memory());
  check_command_rows(h, "conn:c1:password");
  check_command_rows(h, "mcp:preset:github:TOKEN");
}

TEST(SecretCommands, ProviderKeysTrimAndDeleteBlankValues) {
  SecretCommandsHarness h(memory());
  check_provider_rows(h, "anthropic");
}

TEST(SecretCommands, RefusalsNameTheRule) {
  SecretCommandsHarness h(memory());
  const std::string prefix = "Secret key must start with 'mcp:', 'conn:' or 'zelkor-auth:'.";
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"has_secret", {{"key", "conn"}}, prefix},
      {"has_secret", {{"key", "zelkor-auth"}}, prefix},
      {"set_secret", {{"key", "openai"}, {"value", "sk"}}, prefix},
      {"set_provider_key", {{"provider", "OpenAI"}, {"key", "sk"}}, "Unknown provider 'OpenAI'."},
      {"has_provider_key", {{"provider", "openai "}}, "Unknown provider 'openai '."},
  };
  for (const auto& c : cases) EXPECT_EQ(h.call(c.command, c.args), err(c.error)) << c.args.dump();
  EXPECT_FALSE(h.store().read_secret_value("openai").value().has_value()) << "a refused write stores nothing";
}

TEST(SecretCommands, AuthTokenIsNullUntilSignedIn) {
  SecretCommandsHarness h(memory());
  EXPECT_EQ(h.call("zelkor_auth_token", Json::object()), ok(nullptr));
  ASSERT_EQ(h.call("set_secret", {{"key", "zelkor-auth:device-token"}, {"value", " tok-abc "}}), ok(nullptr));
  EXPECT_EQ(h.call("zelkor_auth_token", Json::object()), ok("tok-abc"));
  ASSERT_EQ(h.call("set_secret", {{"key", "zelkor-auth:device-token"}, {"value", ""}}), ok(nullptr));
  EXPECT_EQ(h.call("zelkor_auth_token", Json::object()), ok(nullptr));
}

TEST(SecretCommands, KeychainFailuresComeBackAsSentencesWithoutValues) {
  auto owned = std::make_unique<MemorySecretBackend>();
  MemorySecretBackend* backend = owned.get();
  SecretCommandsHarness h(std::move(owned));
  ASSERT_EQ(h.call("set_secret", {{"key", "conn:c:pw"}, {"value", "s3cret-value-9"}}), ok(nullptr));
  backend->fail_writes_after(0);
  EXPECT_EQ(h.call("set_secret", {{"key", "conn:c:pw"}, {"value", "other-secret-7"}}),
            err("Could not store the key: the disk is full"));
  EXPECT_EQ(h.store().read_secret_value("conn:c:pw").value(), std::optional<std::string>("s3cret-value-9"));
  backend->set_unreachable(true);
  EXPECT_EQ(h.call("zelkor_auth_token", Json::object()), err("Could not access the OS keychain: the store is locked"));
  EXPECT_TRUE(h.env().events.events().empty());
}

// --- Against the real Secret Service (gnome-keyring under dbus-run-session) -----------------------

// Items of these suites live under their own service name, so a user's real entries are never touched.
std::string test_service() {
  return "zelkor-agent-studio-test-" + std::to_string(::getpid());
}

class FunctionalSecretCommands : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* key : {"conn:f1:password", "mcp:preset:f:TOKEN", "zelkor-auth:device-token", "openrouter"}) {
      ASSERT_TRUE(h.store().clear_secret_value(key).has_value()) << key;
    }
  }
  SecretCommandsHarness h{make_secret_service_backend(test_service())};
};

TEST_F(FunctionalSecretCommands, SetAndHasSecretTrimAndDeleteBlankValues) {
  check_command_rows(h, "conn:f1:password");
  check_command_rows(h, "mcp:preset:f:TOKEN");
}

TEST_F(FunctionalSecretCommands, ProviderKeyAndAuthToken) {
  check_provider_rows(h, "openrouter");
  EXPECT_EQ(h.call("zelkor_auth_token", Json::object()), ok(nullptr));
  ASSERT_EQ(h.call("set_secret", {{"key", "zelkor-auth:device-token"}, {"value", "tok-real"}}), ok(nullptr));
  EXPECT_EQ(h.call("zelkor_auth_token", Json::object()), ok("tok-real"));
}

class FunctionalSecretStore : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const auto& key : m_keys) EXPECT_TRUE(store.clear_secret_value(key).has_value()) << key;
  }
  std::string key(std::string name) {
    m_keys.push_back("conn:functional:" + name);
    return m_keys.back();
  }
  SecretStore store{make_secret_service_backend(test_service())};
  // A second view of the same items, to check the layout the store leaves behind.
  std::unique_ptr<SecretBackend> raw = make_secret_service_backend(test_service());

 private:
  std::vector<std::string> m_keys;
};

std::string repeated(std::string_view unit, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += unit;
  return text;
}

TEST_F(FunctionalSecretStore, ChunkLayoutTable) {
  struct Case {
    const char* label;
    std::string value;
    std::size_t pieces;  // 0: stored whole in the key's item
  };
  const Case cases[] = {
      {"1000 characters", repeated("a", 1000), 0},
      {"1001 characters", repeated("b", 1001), 2},
      {"2000 characters", repeated("c", 2000), 2},
      {"2001 characters", repeated("d", 2001), 3},
      {"1000 four-byte characters", repeated("\U0001F511", 1000), 0},
      {"1001 two-byte characters", repeated("\u00e9", 1001), 2},
      {"empty", "", 0},
  };
  for (const auto& c : cases) {
    std::string k = key(c.label);
    ASSERT_TRUE(store.store_secret_value(k, c.value).has_value()) << c.label;
    EXPECT_EQ(store.read_secret_value(k).value(), std::optional<std::string>(c.value)) << c.label;
    auto own = raw->find(k).value();
    ASSERT_TRUE(own.has_value()) << c.label;
    if (c.pieces == 0) {
      EXPECT_EQ(*own, c.value) << c.label;
      EXPECT_FALSE(raw->find(chunk_account(k, 0)).value().has_value()) << c.label;
      continue;
    }
    EXPECT_EQ(*own, std::string(MANIFEST_MARKER) + std::to_string(c.pieces)) << c.label;
    std::string joined;
    for (std::size_t i = 0; i < c.pieces; ++i) {
      auto piece = raw->find(chunk_account(k, i)).value();
      ASSERT_TRUE(piece.has_value()) << c.label << " piece " << i;
      EXPECT_EQ(count_characters(*piece), i + 1 < c.pieces ? 1000u : count_characters(c.value) - 1000 * i);
      joined += *piece;
    }
    EXPECT_EQ(joined, c.value) << c.label;
    EXPECT_FALSE(raw->find(chunk_account(k, c.pieces)).value().has_value()) << c.label;
  }
}

TEST_F(FunctionalSecretStore, LongValueReplacedByShortLeavesNoChunkBehind) {
  std::string k = key("replaced");
  ASSERT_TRUE(store.store_secret_value(k, repeated("x", 4500)).has_value());
  ASSERT_TRUE(raw->find(chunk_account(k, 4)).value().has_value());
  ASSERT_TRUE(store.store_secret_value(k, "short").has_value());
  for (std::size_t i = 0; i < 5; ++i) EXPECT_FALSE(raw->find(chunk_account(k, i)).value().has_value()) << i;
  EXPECT_EQ(store.read_secret_value(k).value(), std::optional<std::string>("short"));
  ASSERT_TRUE(store.clear_secret_value(k).has_value());
  EXPECT_FALSE(raw->find(k).value().has_value());
  EXPECT_TRUE(store.clear_secret_value(k).has_value()) << "removing a key without an item is done";
}

}  // namespace
}  // namespace zelkor::llm
