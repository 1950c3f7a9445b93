#include "llm/secret_store.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace zelkor::llm {
namespace {

// A manifest never points at more pieces than a store writes (10 million characters); a larger count
// cannot come from this store and is treated like one that does not parse, so no loop runs unbounded.
constexpr std::uint64_t MAX_CHUNKS = 10'000;

constexpr std::string_view ACCESS_FAILED = "Could not access the OS keychain: ";
constexpr std::string_view READ_FAILED = "Could not read the OS keychain: ";
constexpr std::string_view STORE_FAILED = "Could not store the key: ";
constexpr std::string_view CHUNK_REMOVE_FAILED = "Could not remove a stored key chunk: ";
constexpr std::string_view VALUE_REMOVE_FAILED = "Could not remove the stored value: ";
constexpr std::string_view MANIFEST_CORRUPT = "Stored key manifest is corrupt.";
constexpr std::string_view CHUNK_MISSING = "A stored key chunk is missing.";

std::string sentence(std::string_view prefix, const BackendError& error) {
  return std::string(prefix) + error.description;
}

// An unreachable store gets the access sentence whatever the operation was.
std::string failure(std::string_view operation_prefix, const BackendError& error) {
  return sentence(error.failure == BackendFailure::Unreachable ? ACCESS_FAILED : operation_prefix, error);
}

bool is_manifest(std::string_view data) {
  return data.starts_with(MANIFEST_MARKER);
}

// The usable piece count of a manifest, or nullopt when it does not parse or is out of range.
std::optional<std::uint64_t> manifest_count(std::string_view data) {
  auto count = parse_manifest_count(data.substr(MANIFEST_MARKER.size()));
  if (!count || *count > MAX_CHUNKS) return std::nullopt;
  return count;
}

std::string manifest(std::size_t count) {
  return std::string(MANIFEST_MARKER) + std::to_string(count);
}

bool is_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

std::string chunk_account(std::string_view key, std::size_t index) {
  std::string account(key);
  account +=
      "\x01"
      "chunk"
      "\x01";
  account += std::to_string(index);
  return account;
}

std::optional<std::uint64_t> parse_manifest_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t count = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (count > (UINT64_MAX - digit) / 10) return std::nullopt;
    count = count * 10 + digit;
  }
  return count;
}

std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += is_continuation(c) ? 0 : 1;
  return count;
}

std::vector<std::string> split_characters(std::string_view text, std::size_t characters) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    if (seen == characters) {
      pieces.emplace_back(text.substr(start, i - start));
      start = i;
      seen = 0;
    }
    ++seen;
  }
  if (start < text.size() || pieces.empty()) pieces.emplace_back(text.substr(start));
  return pieces;
}

namespace {

// The operations on one key, each called with that key held.

std::expected<std::optional<std::string>, std::string> read_value(SecretBackend& backend, std::string_view key) {
  auto item = backend.find(key);
  if (!item) return std::unexpected(failure(READ_FAILED, item.error()));
  if (!*item || !is_manifest(**item)) return *item;
  auto count = manifest_count(**item);
  if (!count) return std::unexpected(std::string(MANIFEST_CORRUPT));
  std::string value;
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto chunk = backend.find(chunk_account(key, i));
    if (!chunk && chunk.error().failure == BackendFailure::Unreachable) {
      return std::unexpected(sentence(ACCESS_FAILED, chunk.error()));
    }
    if (!chunk || !*chunk) return std::unexpected(std::string(CHUNK_MISSING));
    value += **chunk;
  }
  return value;
}

std::expected<void, std::string> remove_chunks(SecretBackend& backend, std::string_view key, std::uint64_t from,
                                               std::uint64_t to) {
  for (std::uint64_t i = from; i < to; ++i) {
    auto removed = backend.remove(chunk_account(key, i));
    if (!removed) return std::unexpected(failure(CHUNK_REMOVE_FAILED, removed.error()));
  }
  return {};
}

std::expected<void, std::string> clear_value(SecretBackend& backend, std::string_view key) {
  auto item = backend.find(key);
  if (!item) return std::unexpected(failure(READ_FAILED, item.error()));
  if (!*item) return {};
  if (is_manifest(**item)) {
    // Pieces go first and the manifest last, so a remove that stops half-way can simply be repeated.
    if (auto count = manifest_count(**item); count && *count > 0) {
      if (auto removed = remove_chunks(backend, key, 0, *count); !removed) return removed;
    }
  }
  auto removed = backend.remove(key);
  if (!removed) return std::unexpected(failure(VALUE_REMOVE_FAILED, removed.error()));
  return {};
}

// Writes never lose the previous value: the new data replaces the old in place, and only what has become
// stale is removed afterwards. A failure at any step leaves the previous value readable.
std::expected<void, std::string> store_value(SecretBackend& backend, std::string_view key, std::string_view value) {
  auto item = backend.find(key);
  if (!item) return std::unexpected(failure(READ_FAILED, item.error()));
  std::uint64_t old_count = 0;
  if (*item && is_manifest(**item)) old_count = manifest_count(**item).value_or(0);

  auto write = [&](std::string_view account, std::string_view data) -> std::expected<void, std::string> {
    auto written = backend.write(account, data);
    if (!written) return std::unexpected(failure(STORE_FAILED, written.error()));
    return {};
  };

  if (count_characters(value) <= CHUNK_CHARACTERS) {
    if (auto written = write(key, value); !written) return written;
    return remove_chunks(backend, key, 0, old_count);
  }

  auto pieces = split_characters(value, CHUNK_CHARACTERS);
  if (pieces.size() > MAX_CHUNKS) return std::unexpected(std::string("The value is too long for the OS keychain."));
  if (old_count > 0) {
    // The old pieces are about to be overwritten: park the old value whole in the key's own item first, so
    // that until the new manifest is written a read still gives the old value.
    std::string old_value;
    bool complete = true;
    for (std::uint64_t i = 0; i < old_count && complete; ++i) {
      auto chunk = backend.find(chunk_account(key, i));
      if (chunk && *chunk) {
        old_value += **chunk;
      } else {
        complete = false;
      }
    }
    if (complete && !is_manifest(old_value)) {
      if (auto written = write(key, old_value); !written) return written;
    }
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (auto written = write(chunk_account(key, i), pieces[i]); !written) return written;
  }
  if (auto written = write(key, manifest(pieces.size())); !written) return written;
  if (old_count > pieces.size()) return remove_chunks(backend, key, pieces.size(), old_count);
  return {};
}

// Keys taken by running calls. A key is given back by the thread that ran the backend call, which may be
// long after the caller stopped waiting, so this is a set of names rather than mutexes owned by threads.
class KeyLocks {
 public:
  bool acquire(const std::string& key, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(m_mutex);
    if (!m_released.wait_until(lock, deadline, [&] { return !m_held.contains(key); })) return false;
    m_held.insert(key);
    return true;
  }

  void release(const std::string& key) {
    {
      std::lock_guard lock(m_mutex);
      m_held.erase(key);
    }
    m_released.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_released;
  std::set<std::string, std::less<>> m_held;
};

}  // namespace

struct SecretStore::Shared {
  std::unique_ptr<SecretBackend> backend;
  KeyLocks keys;
};

SecretStore::SecretStore(std::unique_ptr<SecretBackend> backend, std::chrono::milliseconds deadline)
    : m_shared(std::make_shared<Shared>(std::move(backend))), m_deadline(deadline) {}

template <typename T>
std::expected<T, std::string> SecretStore::run_on_key(
    std::string_view key, std::function<std::expected<T, std::string>(SecretBackend&)> operation) {
  auto deadline = std::chrono::steady_clock::now() + m_deadline;
  std::string name(key);
  // A call still stuck on this key keeps it; waiting here for longer than the deadline would only move the wait.
  if (!m_shared->keys.acquire(name, deadline)) return std::unexpected(std::string(KEYCHAIN_SILENT));

  struct Outcome {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::expected<T, std::string>> value;
  };
  auto outcome = std::make_shared<Outcome>();
  try {
    std::thread([shared = m_shared, name, operation = std::move(operation), outcome] {
      auto value = operation(*shared->backend);
      shared->keys.release(name);
      {
        std::lock_guard lock(outcome->mutex);
        outcome->value = std::move(value);
      }
      outcome->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    m_shared->keys.release(name);
    return std::unexpected(std::string(ACCESS_FAILED) + "no thread could be started for the call");
  }
  std::unique_lock lock(outcome->mutex);
  if (!outcome->done.wait_until(lock, deadline, [&] { return outcome->value.has_value(); })) {
    return std::unexpected(std::string(KEYCHAIN_SILENT));
  }
  return std::move(*outcome->value);
}

std::expected<std::optional<std::string>, std::string> SecretStore::read_secret_value(std::string_view key) {
  std::string name(key);
  return run_on_key<std::optional<std::string>>(key,
                                                [name](SecretBackend& backend) { return read_value(backend, name); });
}

std::expected<void, std::string> SecretStore::clear_secret_value(std::string_view key) {
  std::string name(key);
  return run_on_key<void>(key, [name](SecretBackend& backend) { return clear_value(backend, name); });
}

std::expected<void, std::string> SecretStore::store_secret_value(std::string_view key, std::string_view value) {
  std::string name(key);
  std::string text(value);
  return run_on_key<void>(
      key, [name, text = std::move(text)](SecretBackend& backend) { return store_value(backend, name, text); });
}

std::expected<std::optional<std::string>, std::string> SecretStore::read_connection_secret(
    std::string_view connection_id, std::string_view secret_name) {
  std::string key = "conn:" + std::string(connection_id) + ":" + std::string(secret_name);
  if (auto allowed = check_secret_key_prefix(key); !allowed) return std::unexpected(allowed.error());
  return read_secret_value(key);
}

std::expected<void, std::string> check_provider_id(std::string_view provider) {
  static constexpr std::string_view PROVIDERS[] = {"openai",   "gemini",   "ollama",    "bedrock",
                                                   "lmstudio", "kestrova", "anthropic", "openrouter"};
  for (auto known : PROVIDERS) {
    if (provider == known) return {};
  }
  return std::unexpected("Unknown provider '" + std::string(provider) + "'.");
}

std::expected<void, std::string> check_secret_key_prefix(std::string_view key) {
  for (std::string_view prefix : {"mcp:", "conn:", "zelkor-auth:"}) {
    if (key.starts_with(prefix)) return {};
  }
  return std::unexpected(std::string("Secret key must start with 'mcp:', 'conn:' or 'zelkor-auth:'."));
}

std::string keychain_service_name() {
#ifdef ZELKOR_TEST_HOOKS
  // Test runs keep their items apart from a user's real entries.
  if (const char* service = std::getenv("ZELKOR_KEYCHAIN_SERVICE"); service && *service) return service;
#endif
  return std::string(KEYCHAIN_SERVICE);
}

SecretStore& secret_store() {
  static SecretStore store(make_secret_service_backend(keychain_service_name()));
  return store;
}

SecretReader& secret_reader() {
  return secret_store();
}

}  // namespace zelkor::llm
