#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "llm/secret_store.h"

namespace zelkor::llm {

// A credential store held in memory, with switches that make its calls fail the ways the real one can.
// Calls may come from several threads at once, as they do on the real store.
class MemorySecretBackend : public SecretBackend {
 public:
  std::expected<std::optional<std::string>, BackendError> find(std::string_view account) override;
  std::expected<void, BackendError> write(std::string_view account, std::string_view data) override;
  std::expected<bool, BackendError> remove(std::string_view account) override;

  // Raw access to the items, bypassing the failure switches.
  void put(std::string account, std::string data);
  std::map<std::string, std::string, std::less<>> items() const;

  // After `writes` more successful writes, every further write fails.
  void fail_writes_after(std::size_t writes);
  // Deleting this account fails.
  void fail_remove_of(std::string account);
  // Every call fails as if no store were reachable.
  void set_unreachable(bool unreachable);

  // Calls on this account wait, like a call behind an unanswered unlock prompt, until release_all().
  void hold(std::string account);
  void release_all();
  // How many calls are waiting on a held account right now.
  std::size_t waiting() const;

 private:
  // Waits while `account` is held; returns with the lock still taken.
  void pass_hold(std::unique_lock<std::mutex>& lock, std::string_view account);

  mutable std::mutex m_mutex;
  std::condition_variable m_released;
  std::map<std::string, std::string, std::less<>> m_items;
  std::optional<std::size_t> m_writes_left;
  std::optional<std::string> m_failing_remove;
  bool m_unreachable = false;
  std::set<std::string, std::less<>> m_held;
  std::size_t m_waiting = 0;
};

}  // namespace zelkor::llm
