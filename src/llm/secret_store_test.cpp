/*
 * Exercises the secret store against an in-memory backend whose items can be planted, inspected,
 * made to fail or held. The first tests cover the free helpers for manifest counts, splitting,
 * provider ids and key prefixes. The later ones drive reads, writes and removals through
 * SecretStore and often look at the raw items afterwards, because a stale chunk does not show in a
 * return value. The deadline tests run store calls on other threads, hold one account in the
 * backend and release it before the futures are destroyed.
 */
#include "llm/secret_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "lib/testing/fakes.h"
#include "llm/secret_memory_backend.h"

namespace zelkor::llm {
namespace {

using namespace std::chrono_literals;
using Read = std::expected<std::optional<std::string>, std::string>;

// A store over a memory backend that the test can still inspect and break.
struct MemoryStore {
  explicit MemoryStore(std::chrono::milliseconds deadline = KEYCHAIN_DEADLINE) {
    // The raw pointer is taken before the move, since `owned` is null afterwards.
    auto owned = std::make_unique<MemorySecretBackend>();
    backend = owned.get();
    store = std::make_unique<SecretStore>(std::move(owned), deadline);
  }
  // Not owned: the store received the backend, so this must not be used once `store` is gone.
  MemorySecretBackend* backend;
  std::unique_ptr<SecretStore> store;
};

// Builds the text of a key's own item when the value is chunked. The count is passed as text so
// that tests can plant damaged ones such as "-3" or "3a".
std::string manifest_of(std::string_view count) {
  return std::string(MANIFEST_MARKER) + std::string(count);
}

TEST(SecretText, ManifestCountParsesOnlyUnsignedDecimals) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> count;
  };
  // 18446744073709551615 is the largest count accepted; one more must give nullopt instead of
  // wrapping to 0. Leading zeros are plain decimal, so "007" is 7.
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
  // This character is one scalar value but four UTF-8 bytes, so the text has 2500 characters in
  // 10000 bytes. Splitting by characters gives 1000, 1000 and 500; splitting by bytes would give
  // ten pieces.
  for (int i = 0; i < 2500; ++i) four_byte += "\U0001F511";
  auto pieces = split_characters(four_byte, 1000);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(count_characters(pieces[0]), 1000u);
  EXPECT_EQ(pieces[0].size(), 4000u);
  EXPECT_EQ(count_characters(pieces[2]), 500u);
  EXPECT_EQ(pieces[0] + pieces[1] + pieces[2], four_byte);
  // Empty text gives one empty piece, not an empty list.
  EXPECT_EQ(split_characters("", 1000), std::vector<std::string>{""});
}

TEST(SecretKeyRules, ProviderIdsAreComparedExactly) {
  struct Case {
    std::string provider;
    bool known;
  };
  // Case and blanks count: "OpenAI" and "openai " are both refused.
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
  // The colon is part of the prefix, so a bare "conn" or "mcp" fails. The provider id "openai"
  // fails as well: keys stored under a provider id do not pass this check.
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

// Plants a manifest and its chunks directly in the backend, then checks what a read returns and
// what a clear leaves. The clear succeeds in each row, but with an unreadable count it cannot tell
// which chunks belong to the key, so those items stay behind.
TEST(SecretStoreManifest, DamagedManifestsTable) {
  struct Case {
    const char* label;
    std::string count;
    std::vector<int> chunks;  // chunk items present
    Read read;
    // Accounts expected after the clear, in the order items() yields them; the comparison depends
    // on that order.
    std::vector<std::string> left_after_clear;
  };
  const std::string K = "conn:c:pw";
  // A count of zero reads as an empty value, not as a missing one. With chunk 1 of 3 gone the read
  // fails, yet the clear passes over the gap and removes chunks 0 and 2 and the manifest.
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
    // Each chunk carries its own index, so chunks joined in the wrong order would not give
    // "p0p1p2".
    for (int i : c.chunks) m.backend->put(chunk_account(K, i), "p" + std::to_string(i));
    EXPECT_EQ(m.store->read_secret_value(K), c.read) << c.label;
    EXPECT_TRUE(m.store->clear_secret_value(K).has_value()) << c.label;
    std::vector<std::string> left;
    for (const auto& [account, data] : m.backend->items()) left.push_back(account);
    EXPECT_EQ(left, c.left_after_clear) << c.label;
  }
}

// The leading marker alone decides that an item is a manifest. A short value equal to the manifest
// for one piece is therefore read by fetching chunk 0, which gives "inner".
TEST(SecretStoreManifest, PlainValueStartingWithTheMarkerIsReadAsManifest) {
  MemoryStore m;
  ASSERT_TRUE(m.store->store_secret_value("conn:c:x", manifest_of("1")).has_value());
  m.backend->put(chunk_account("conn:c:x", 0), "inner");
  EXPECT_EQ(m.store->read_secret_value("conn:c:x"), Read(std::optional<std::string>{"inner"}));
  // Shorter than the marker, or any other beginning: a plain value.
  m.backend->put("conn:c:y", "\x01zelkor-chunks");
  EXPECT_EQ(m.store->read_secret_value("conn:c:y"), Read(std::optional<std::string>{"\x01zelkor-chunks"}));
}

// With a one-byte unit the length equals the character count, so 2500 repeats stand for three
// pieces of 1000, 1000 and 500.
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
  // 1999 characters still fit in two pieces, while 4500 need five. Old and new texts use different
  // letters, so a mixture of their chunks cannot pass for either value.
  const Value news[] = {{"short", "new"}, {"two pieces", repeated("n", 1999)}, {"five pieces", repeated("f", 4500)}};
  const std::string key = "mcp:server:TOKEN";
  for (const auto& old_value : olds) {
    for (const auto& new_value : news) {
      // Moves the point where writes start to fail, from the very first one to beyond the six
      // items that a five-piece value consists of (five chunks and the manifest).
      for (std::size_t allowed = 0; allowed < 8; ++allowed) {
        MemoryStore m;
        ASSERT_TRUE(m.store->store_secret_value(key, old_value.text).has_value());
        // Armed only once the old value is in place, so the setup writes do not use up the
        // allowance.
        m.backend->fail_writes_after(allowed);
        auto stored = m.store->store_secret_value(key, new_value.text);
        auto read = m.store->read_secret_value(key);
        ASSERT_TRUE(read.has_value()) << old_value.label << " -> " << new_value.label << " after " << allowed;
        // Either outcome is acceptable for a given allowance; what must hold is that the read
        // agrees with it. A reported success reads back the new text, a reported failure the old
        // one.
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
  // Five chunks and the manifest. The 1500-character value below needs two chunks and a manifest,
  // and the short one a single item.
  EXPECT_EQ(m.backend->items().size(), 6u);
  ASSERT_TRUE(m.store->store_secret_value(key, repeated("y", 1500)).has_value());
  EXPECT_EQ(m.backend->items().size(), 3u);
  // Index 2 is the first chunk the shorter value does not use. Left behind, it would be secret
  // text that no manifest points to.
  EXPECT_EQ(m.backend->items().count(chunk_account(key, 2)), 0u);
  ASSERT_TRUE(m.store->store_secret_value(key, "short").has_value());
  ASSERT_EQ(m.backend->items().size(), 1u);
  EXPECT_EQ(m.backend->items().at(key), "short");
}

TEST(SecretStoreErrors, BackendFailuresBecomeTheirSentences) {
  {
    MemoryStore m;
    // An unreachable store gives the same sentence for all three operations, while a failure of a
    // reached store names the step that failed.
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
    // The failed clear has already deleted a chunk, so the value cannot be read whole. Because the
    // manifest is still there, the read reports a missing chunk instead of an absent value.
    EXPECT_EQ(m.store->read_secret_value("conn:a:b").error(), "A stored key chunk is missing.");
    // No account here is called "none", so removals work again. The retry must accept chunks that
    // are already gone.
    m.backend->fail_remove_of("none");
    EXPECT_TRUE(m.store->clear_secret_value("conn:a:b").has_value());
    EXPECT_TRUE(m.backend->items().empty());
  }
  {
    MemoryStore m;
    ASSERT_TRUE(m.store->store_secret_value("conn:a:b", "v").has_value());
    // A short value has no chunks, so this failure hits the key's own item and gets a different
    // sentence from the chunk case.
    m.backend->fail_remove_of("conn:a:b");
    EXPECT_EQ(m.store->clear_secret_value("conn:a:b").error(), "Could not remove the stored value: the item is in use");
  }
}

// Connection id and secret name combine to "conn:<id>:<name>". A name without an item is a
// successful read of nullopt, not an error.
TEST(SecretStoreReads, ConnectionSecretsLiveUnderTheirConnectionKey) {
  MemoryStore m;
  m.backend->put("conn:db-1:password", "hunter22");
  EXPECT_EQ(m.store->read_connection_secret("db-1", "password"), Read(std::optional<std::string>{"hunter22"}));
  EXPECT_EQ(m.store->read_connection_secret("db-1", "user"), Read(std::optional<std::string>{}));
}

// --- A store that does not answer (an unlock prompt left open) --------------------------------------

// Lets held calls go on when the test leaves, also on a failed assertion, so no call outlives its test
// waiting; declared after the futures it guards, so it runs before their destructors wait for them.
struct ReleaseOnExit {
  // Not owned, so the MemoryStore has to be declared before this guard and outlive it.
  MemorySecretBackend* backend;
  ~ReleaseOnExit() { backend->release_all(); }
};

// Waits (bounded) until `count` calls sit in the backend on a held account.
bool wait_for_waiting(const MemorySecretBackend& backend, std::size_t count) {
  // A steady clock keeps the 5 s limit independent of changes to the system time.
  auto until = std::chrono::steady_clock::now() + 5s;
  while (backend.waiting() < count && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
  // Asked again after the loop, so a count reached just as the time ran out still passes.
  return backend.waiting() >= count;
}

// Reduces a result to one string that can be compared with KEYCHAIN_SILENT. A read that finds no
// item also counts as "answered".
std::string error_of(const Read& read) {
  return read ? "answered" : read.error();
}
std::string error_of(const std::expected<void, std::string>& done) {
  return done ? "answered" : done.error();
}

TEST(SecretStoreDeadline, EveryOperationAnswersWithinTheDeadline) {
  struct Case {
    const char* label;
    std::function<std::string(SecretStore&)> call;
  };
  const std::string key = "conn:c1:password";
  const Case cases[] = {
      {"read", [&](SecretStore& s) { return error_of(s.read_secret_value(key)); }},
      {"short write", [&](SecretStore& s) { return error_of(s.store_secret_value(key, "new")); }},
      {"chunked write", [&](SecretStore& s) { return error_of(s.store_secret_value(key, repeated("n", 2500))); }},
      {"clear", [&](SecretStore& s) { return error_of(s.clear_secret_value(key)); }},
  };
  for (const auto& c : cases) {
    MemoryStore m(200ms);
    m.backend->put(key, "old");
    m.backend->hold(key);
    // Taken before the thread starts, so the measured time includes the whole call and the lower
    // bound below cannot fail through a late start of the clock.
    auto started = std::chrono::steady_clock::now();
    // Runs on its own thread so that a call ignoring its deadline fails the 5 s wait below instead
    // of blocking the test there.
    auto answer = std::async(std::launch::async, [&] { return c.call(*m.store); });
    ReleaseOnExit release{m.backend};
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready) << c.label << ": the call waited for the store";
    EXPECT_EQ(answer.get(), KEYCHAIN_SILENT) << c.label;
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms) << c.label << ": answered before its deadline";
  }
}

TEST(SecretStoreDeadline, CallsOnOtherKeysDoNotWaitForAStuckKey) {
  // The long deadline keeps the stuck call from timing out during the test; with a short one the
  // other calls could finish merely because the key had been given up.
  MemoryStore m(30s);
  m.backend->put("mcp:preset:github:TOKEN", "ghp-1");
  m.backend->hold("conn:stuck:password");
  auto stuck = std::async(std::launch::async, [&] { return m.store->read_secret_value("conn:stuck:password"); });
  // The stuck call must really be inside the backend first, or the other calls could run ahead of
  // it and prove nothing.
  ASSERT_TRUE(wait_for_waiting(*m.backend, 1));
  auto others = std::async(std::launch::async, [&] {
    auto read = m.store->read_secret_value("mcp:preset:github:TOKEN");
    auto written = m.store->store_secret_value("conn:other:password", repeated("w", 1500));
    auto cleared = m.store->clear_secret_value("mcp:preset:github:TOKEN");
    return read && *read == std::optional<std::string>("ghp-1") && written && cleared;
  });
  ReleaseOnExit release{m.backend};
  // Far below the stuck call's 30 s deadline, with room for a loaded machine.
  ASSERT_EQ(others.wait_for(5s), std::future_status::ready) << "a call on another key waited for the stuck one";
  EXPECT_TRUE(others.get());
  EXPECT_EQ(stuck.wait_for(0s), std::future_status::timeout) << "the stuck call is still waiting";
  m.backend->release_all();
  // Nothing was ever stored under the held account, so the released read answers with nullopt.
  EXPECT_EQ(stuck.get(), Read(std::optional<std::string>{}));
}

TEST(SecretStoreDeadline, ALateWriteFinishesAloneAndLeavesAWholeValue) {
  MemoryStore m(150ms);
  const std::string key = "mcp:node-1:TOKEN";
  // Stored before the hold, so the late write has an older chunked value of three pieces to
  // replace.
  ASSERT_TRUE(m.store->store_secret_value(key, repeated("o", 2500)).has_value());
  m.backend->hold(key);
  auto late =
      std::async(std::launch::async, [&] { return error_of(m.store->store_secret_value(key, repeated("n", 4500))); });
  ReleaseOnExit release{m.backend};
  ASSERT_EQ(late.wait_for(5s), std::future_status::ready) << "the write waited for the store";
  EXPECT_EQ(late.get(), KEYCHAIN_SILENT);
  // The key is still taken by the late write: these wait for it and time out without reaching the store.
  EXPECT_EQ(error_of(m.store->read_secret_value(key)), KEYCHAIN_SILENT);
  EXPECT_EQ(error_of(m.store->store_secret_value(key, "third")), KEYCHAIN_SILENT);
  EXPECT_EQ(m.backend->waiting(), 1u) << "only the late write is in the store";

  m.backend->release_all();
  // Starting from an error makes the loop read at least once. Each attempt may itself wait up to
  // 150 ms for the key, so the 50 attempts allow the late write several seconds.
  Read read = std::unexpected(std::string("not read"));
  for (int attempt = 0; attempt < 50 && !(read && *read == repeated("n", 4500)); ++attempt) {
    read = m.store->read_secret_value(key);
  }
  // The result is the late write's text and not "third": a write that timed out while waiting for
  // its key is dropped, not carried out afterwards.
  EXPECT_EQ(read, Read(repeated("n", 4500))) << "the late write completed";
  auto items = m.backend->items();
  EXPECT_EQ(items.size(), 6u) << "manifest and five chunks, nothing stale";
  EXPECT_EQ(items.at(key), manifest_of("5"));
}

TEST(SecretStoreService, TestRunsMayRedirectTheServiceName) {
  ::unsetenv("ZELKOR_KEYCHAIN_SERVICE");
  EXPECT_EQ(keychain_service_name(), "zelkor-agent-studio");
  ::setenv("ZELKOR_KEYCHAIN_SERVICE", "zelkor-agent-studio-test", 1);
  // The variable has to be read on each call; a name remembered from the first call would fail
  // here.
  EXPECT_EQ(keychain_service_name(), "zelkor-agent-studio-test");
  ::unsetenv("ZELKOR_KEYCHAIN_SERVICE");
}

}  // namespace
}  // namespace zelkor::llm
