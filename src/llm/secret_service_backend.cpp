// The Secret Service (libsecret) backend: one generic-password item per account, addressed by the
// attributes "service" and "account" in the default collection.
#include "llm/secret_service_backend.h"

#include <mutex>

#include "llm/secret_store.h"

namespace zelkor::llm {

const SecretSchema* generic_password_schema() {
  // Static storage keeps the returned pointer valid for later calls. The entry with a null name
  // ends the attribute list.
  static const SecretSchema schema = {
      "com.zelkor.agentstudio.Secret",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &schema;
}

namespace {

// A locked collection or a dismissed unlock prompt means the store cannot be addressed.
BackendError take_error(GError* error, BackendFailure otherwise) {
  // Takes ownership of a non-null error and frees it. The caller's fallback kind stands unless the
  // domain and code show a locked store or a cancelled prompt: a failed lookup passes Failed, a
  // failed connection Unreachable.
  BackendFailure failure = otherwise;
  if ((error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    failure = BackendFailure::Unreachable;
  }
  // The message is copied into the result first, since freeing the error also frees its text.
  BackendError result{failure, error->message != nullptr ? error->message : "unknown error"};
  g_error_free(error);
  return result;
}

// Owns the hash table but not the strings in it: the table is created without free functions and
// stores bare pointers. Both strings must therefore outlive this object and stay unmodified.
// Callers declare their local name before the Attributes, so destruction in reverse order drops
// the table first.
struct Attributes {
  explicit Attributes(const std::string& service, const std::string& account)
      : table(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* table;
};

class SecretServiceBackend : public SecretBackend {
 public:
  explicit SecretServiceBackend(std::string service) : m_service(std::move(service)) {}

  ~SecretServiceBackend() override {
    // The pointer is still null when no call ever connected.
    if (m_proxy != nullptr) g_object_unref(m_proxy);
  }

  std::expected<std::optional<std::string>, BackendError> find(std::string_view account) override {
    auto proxy = address();
    if (!proxy) return std::unexpected(proxy.error());
    // The view need not end in a zero byte, while the attribute table needs C strings, hence the
    // owned copy.
    std::string name(account);
    Attributes attributes(m_service, name);
    GError* error = nullptr;
    SecretValue* value =
        secret_service_lookup_sync(*proxy, generic_password_schema(), attributes.table, nullptr, &error);
    if (error != nullptr) return std::unexpected(take_error(error, BackendFailure::Failed));
    // No value and no error means there is no such item, which is a successful, empty result and
    // not a failure.
    if (value == nullptr) return std::optional<std::string>{};
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    // Copies by explicit length, so zero bytes inside the secret do not cut it short. The copy
    // must come before the unref, which may free the buffer.
    std::string text(data != nullptr ? data : "", data != nullptr ? length : 0);
    secret_value_unref(value);
    return std::optional<std::string>{std::move(text)};
  }

  std::expected<void, BackendError> write(std::string_view account, std::string_view data) override {
    auto proxy = address();
    if (!proxy) return std::unexpected(proxy.error());
    std::string name(account);
    Attributes attributes(m_service, name);
    std::string label = "Zelkor Agent Studio: " + readable(name);
    // The size is passed because the view may lack a terminating zero. The value holds its own
    // copy of the data.
    SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain");
    GError* error = nullptr;
    // Storing under the same attributes replaces the existing item's data.
    gboolean stored = secret_service_store_sync(*proxy, generic_password_schema(), attributes.table,
                                                SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error);
    // Released before the result is examined, so both failure returns and the success path give it
    // up.
    secret_value_unref(value);
    if (error != nullptr) return std::unexpected(take_error(error, BackendFailure::Failed));
    if (!stored) return std::unexpected(BackendError{BackendFailure::Failed, "the item was not stored"});
    return {};
  }

  std::expected<bool, BackendError> remove(std::string_view account) override {
    auto proxy = address();
    if (!proxy) return std::unexpected(proxy.error());
    std::string name(account);
    Attributes attributes(m_service, name);
    GError* error = nullptr;
    gboolean removed = secret_service_clear_sync(*proxy, generic_password_schema(), attributes.table, nullptr, &error);
    if (error != nullptr) return std::unexpected(take_error(error, BackendFailure::Failed));
    // False without an error means nothing matched, so removing an absent account succeeds and
    // repeating a remove is harmless.
    return removed != FALSE;
  }

 private:
  // Connects to the Secret Service once; a failure here is the store refusing to address any item. Calls on
  // different keys arrive on different threads; the proxy itself may be used from any of them.
  std::expected<SecretService*, BackendError> address() {
    // Held through the connection attempt, so threads arriving together wait for one result
    // instead of each connecting and overwriting the other's reference. A failed attempt leaves
    // the pointer null, and the next call tries again.
    std::lock_guard lock(m_proxy_mutex);
    if (m_proxy != nullptr) return m_proxy;
    GError* error = nullptr;
    SecretService* proxy = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (error != nullptr) return std::unexpected(take_error(error, BackendFailure::Unreachable));
    if (proxy == nullptr) return std::unexpected(BackendError{BackendFailure::Unreachable, "no Secret Service"});
    m_proxy = proxy;
    return m_proxy;
  }

  // Chunk accounts carry U+0001 separators; labels show blanks instead.
  static std::string readable(const std::string& account) {
    // Only the label is rewritten; the attributes keep the raw account, so lookups are unaffected.
    // Piece 0 of key "mcp:a" is labelled "mcp:a chunk 0" after the fixed prefix.
    std::string label;
    for (char c : account) {
      if (c == '\x01') {
        label += ' ';
      } else {
        label += c;
      }
    }
    return label;
  }

  std::string m_service;
  std::mutex m_proxy_mutex;
  SecretService* m_proxy = nullptr;  // set once under m_proxy_mutex
};

}  // namespace

// Makes no connection here. The first find, write or remove does that, so a missing service shows
// up as that call's error and not at construction.
std::unique_ptr<SecretBackend> make_secret_service_backend(std::string service) {
  return std::make_unique<SecretServiceBackend>(std::move(service));
}

}  // namespace zelkor::llm
