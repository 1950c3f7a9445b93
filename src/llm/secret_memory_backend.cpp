/*
 * Serves secret items from an in-process map so that slow, full, locked or failing stores can be
 * imitated on demand. Find, write and remove take the one mutex, wait out a hold on their account,
 * test the unreachable switch and then touch the map. The remaining methods skip that wait, so
 * another thread can change switches or release holds while calls are parked.
 */
#include "llm/secret_memory_backend.h"

namespace zelkor::llm {
namespace {

const BackendError UNREACHABLE{BackendFailure::Unreachable, "the store is locked"};

}  // namespace

// The wait gives up the mutex while it sleeps, which lets release_all() and waiting() run. The
// count changes only under the mutex, so a caller that sees waiting() return 1 knows one call has
// reached the wait.
void MemorySecretBackend::pass_hold(std::unique_lock<std::mutex>& lock, std::string_view account) {
  if (!m_held.contains(account)) return;
  ++m_waiting;
  m_released.wait(lock, [&] { return !m_held.contains(account); });
  --m_waiting;
}

std::expected<std::optional<std::string>, BackendError> MemorySecretBackend::find(std::string_view account) {
  std::unique_lock lock(m_mutex);
  pass_hold(lock, account);
  if (m_unreachable) return std::unexpected(UNREACHABLE);
  auto it = m_items.find(account);
  if (it == m_items.end()) return std::optional<std::string>{};
  return std::optional<std::string>{it->second};
}

std::expected<void, BackendError> MemorySecretBackend::write(std::string_view account, std::string_view data) {
  std::unique_lock lock(m_mutex);
  pass_hold(lock, account);
  // Tested after the hold, so a switch flipped while the call was parked decides its result. An
  // unreachable write also leaves the write budget untouched.
  if (m_unreachable) return std::unexpected(UNREACHABLE);
  if (m_writes_left) {
    // With a budget of 2, two writes pass and bring it to 0; the third and later ones fail here,
    // before the map changes. An unset budget means no limit.
    if (*m_writes_left == 0) return std::unexpected(BackendError{BackendFailure::Failed, "the disk is full"});
    --*m_writes_left;
  }
  m_items.insert_or_assign(std::string(account), std::string(data));
  return {};
}

std::expected<bool, BackendError> MemorySecretBackend::remove(std::string_view account) {
  std::unique_lock lock(m_mutex);
  pass_hold(lock, account);
  if (m_unreachable) return std::unexpected(UNREACHABLE);
  if (m_failing_remove && *m_failing_remove == account) {
    return std::unexpected(BackendError{BackendFailure::Failed, "the item is in use"});
  }
  auto it = m_items.find(account);
  if (it == m_items.end()) return false;
  m_items.erase(it);
  return true;
}

void MemorySecretBackend::put(std::string account, std::string data) {
  std::lock_guard lock(m_mutex);
  m_items.insert_or_assign(std::move(account), std::move(data));
}

std::map<std::string, std::string, std::less<>> MemorySecretBackend::items() const {
  std::lock_guard lock(m_mutex);
  return m_items;
}

void MemorySecretBackend::fail_writes_after(std::size_t writes) {
  std::lock_guard lock(m_mutex);
  m_writes_left = writes;
}

void MemorySecretBackend::fail_remove_of(std::string account) {
  std::lock_guard lock(m_mutex);
  m_failing_remove = std::move(account);
}

void MemorySecretBackend::set_unreachable(bool unreachable) {
  std::lock_guard lock(m_mutex);
  m_unreachable = unreachable;
}

void MemorySecretBackend::hold(std::string account) {
  std::lock_guard lock(m_mutex);
  m_held.insert(std::move(account));
}

void MemorySecretBackend::release_all() {
  {
    std::lock_guard lock(m_mutex);
    m_held.clear();
  }
  // Notifies all waiters because they may be parked on different accounts.
  m_released.notify_all();
}

std::size_t MemorySecretBackend::waiting() const {
  std::lock_guard lock(m_mutex);
  return m_waiting;
}

}  // namespace zelkor::llm
