#pragma once

#include <map>
#include <optional>
#include <string>

#include "llm/secret_store.h"

namespace zelkor::llm {

// A credential store held in memory, with switches that make its calls fail the ways the real one can.
class MemorySecretBackend : public SecretBackend {
 public:
  std::expected<std::optional<std::string>, BackendError> find(std::string_view account) override;
  std::expected<void, BackendError> write(std::string_view account, std::string_view data) override;
  std::expected<bool, BackendError> remove(std::string_view account) override;

  // Raw access to the items, bypassing the failure switches.
  void put(std::string account, std::string data) { m_items.insert_or_assign(std::move(account), std::move(data)); }
  const std::map<std::string, std::string, std::less<>>& items() const { return m_items; }

  // After `writes` more successful writes, every further write fails.
  void fail_writes_after(std::size_t writes) { m_writes_left = writes; }
  // Deleting this account fails.
  void fail_remove_of(std::string account) { m_failing_remove = std::move(account); }
  // Every call fails as if no store were reachable.
  void set_unreachable(bool unreachable) { m_unreachable = unreachable; }

 private:
  std::map<std::string, std::string, std::less<>> m_items;
  std::optional<std::size_t> m_writes_left;
  std::optional<std::string> m_failing_remove;
  bool m_unreachable = false;
};

}  // namespace zelkor::llm
