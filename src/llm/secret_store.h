#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_table.h"

namespace zelkor::llm {

// Every item of the application sits under this service name, one account per key.
inline constexpr std::string_view KEYCHAIN_SERVICE = "zelkor-agent-studio";

// Values longer than this many characters (Unicode scalar values) are split into chunk items.
inline constexpr std::size_t CHUNK_CHARACTERS = 1000;

// The key's own item holds this marker and the piece count when the value lives in chunks.
inline constexpr std::string_view MANIFEST_MARKER = "\x01zelkor-chunks:";

// How long one read, write or removal may wait for the OS store. An unanswered unlock prompt can keep a
// call waiting for as long as the user leaves it open; past this the caller gets KEYCHAIN_SILENT instead.
inline constexpr std::chrono::milliseconds KEYCHAIN_DEADLINE{10'000};
inline constexpr std::string_view KEYCHAIN_SILENT = "The OS keychain did not answer.";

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

// Reads, writes and removes secrets by key, splitting long values into chunk items. Calls on one key (its
// item and its chunks) run one at a time, so writes and reads of a key never interleave; calls on different
// keys do not wait for each other. Each call answers within `deadline`: the backend call runs on a thread of
// its own, and one that overruns finishes there later, still holding its key, while the caller is told
// KEYCHAIN_SILENT.
class SecretStore : public SecretReader {
 public:
  explicit SecretStore(std::unique_ptr<SecretBackend> backend, std::chrono::milliseconds deadline = KEYCHAIN_DEADLINE);

  std::expected<std::optional<std::string>, std::string> read_secret_value(std::string_view key) override;
  std::expected<void, std::string> store_secret_value(std::string_view key, std::string_view value);
  std::expected<void, std::string> clear_secret_value(std::string_view key);
  std::expected<std::optional<std::string>, std::string> read_connection_secret(std::string_view connection_id,
                                                                                std::string_view secret_name);

 private:
  struct Shared;

  // Runs `operation` on the backend with `key` held, within the deadline.
  template <typename T>
  std::expected<T, std::string> run_on_key(std::string_view key,
                                           std::function<std::expected<T, std::string>(SecretBackend&)> operation);

  // Shared with backend calls still running past their deadline, so they outlive the store safely.
  std::shared_ptr<Shared> m_shared;
  std::chrono::milliseconds m_deadline;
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
