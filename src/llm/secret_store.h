#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/command_table.h"

namespace zelkor::llm {

// Every item of the application sits under this service name, one account per key.
inline constexpr std::string_view KEYCHAIN_SERVICE = "zelkor-agent-studio";

// Values longer than this many characters (Unicode scalar values) are split into chunk items.
inline constexpr std::size_t CHUNK_CHARACTERS = 1000;

// The key's own item holds this marker and the piece count when the value lives in chunks.
inline constexpr std::string_view MANIFEST_MARKER = "\x01zelkor-chunks:";

// Why a credential-store call failed.
enum class BackendFailure {
  Unreachable,  // the store cannot be addressed at all (no service on the bus, locked, prompt dismissed)
  Failed,       // the store was reached but the operation failed
};

struct BackendError {
  BackendFailure failure = BackendFailure::Failed;
  std::string description;  // the store's own words; never carries secret data
};

// The OS credential store as the secret store sees it: generic-password items addressed by account name
// under one service. One real implementation per platform, plus an in-memory one for tests.
class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  // The item's text, or std::nullopt when there is no item for the account.
  virtual std::expected<std::optional<std::string>, BackendError> find(std::string_view account) = 0;
  // Adds the item or replaces the data of the existing one.
  virtual std::expected<void, BackendError> write(std::string_view account, std::string_view data) = 0;
  // True when an item was deleted, false when there was none.
  virtual std::expected<bool, BackendError> remove(std::string_view account) = 0;
};

// The Secret Service (libsecret) backend for `service`.
std::unique_ptr<SecretBackend> make_secret_service_backend(std::string service);

// The account of chunk `index` of `key`: key, U+0001, "chunk", U+0001, index.
std::string chunk_account(std::string_view key, std::size_t index);

// The piece count after the marker: an optional "+" then at least one digit, within 64 bits.
std::optional<std::uint64_t> parse_manifest_count(std::string_view text);

// Splits UTF-8 text into pieces of at most `characters` Unicode scalar values.
std::vector<std::string> split_characters(std::string_view text, std::size_t characters);
std::size_t count_characters(std::string_view text);

// Reads, writes and removes secrets by key, splitting long values into chunk items. Every call into the
// backend happens under one mutex, so UI-side writes and worker-side reads never interleave.
class SecretStore : public SecretReader {
 public:
  explicit SecretStore(std::unique_ptr<SecretBackend> backend);

  std::expected<std::optional<std::string>, std::string> read_secret_value(std::string_view key) override;
  std::expected<void, std::string> store_secret_value(std::string_view key, std::string_view value);
  std::expected<void, std::string> clear_secret_value(std::string_view key);
  std::expected<std::optional<std::string>, std::string> read_connection_secret(std::string_view connection_id,
                                                                                std::string_view secret_name);

 private:
  std::expected<std::optional<std::string>, std::string> read_locked(std::string_view key);
  std::expected<void, std::string> clear_locked(std::string_view key);
  std::expected<void, std::string> remove_chunks_locked(std::string_view key, std::uint64_t from, std::uint64_t to);

  std::mutex m_mutex;
  std::unique_ptr<SecretBackend> m_backend;
};

// Done when `provider` is one of the eight provider ids (exact comparison).
std::expected<void, std::string> check_provider_id(std::string_view provider);

// Keys written and tested by the page must begin with "mcp:", "conn:" or "zelkor-auth:".
std::expected<void, std::string> check_secret_key_prefix(std::string_view key);

// The service name of the process-wide store (a test build may redirect it with ZELKOR_KEYCHAIN_SERVICE).
std::string keychain_service_name();

// The process-wide keychain-backed store.
SecretStore& secret_store();

// The process-wide keychain-backed store; host modules read named secrets through it.
SecretReader& secret_reader();

// Adds the five keychain commands, served by `store`.
void add_secret_commands(CommandTable& table, SecretStore& store);

}  // namespace zelkor::llm
