/*
 * Lists one cancel signal per id so that another thread can fire it, with the mutex guarding only
 * the map and shared ownership keeping a signal alive after its entry is gone.
 */
#include "lib/cancel_registry.h"

namespace zelkor::net {

std::shared_ptr<CancelSignal> CancelRegistry::open(const std::string& id) {
  auto signal = std::make_shared<CancelSignal>();
  std::lock_guard lock(m_mutex);
  m_signals.insert_or_assign(id, signal);
  return signal;
}

void CancelRegistry::close(const std::string& id, const std::shared_ptr<CancelSignal>& signal) {
  std::lock_guard lock(m_mutex);
  auto it = m_signals.find(id);
  if (it != m_signals.end() && it->second == signal) m_signals.erase(it);
}

void CancelRegistry::cancel(std::string_view id) {
  std::shared_ptr<CancelSignal> signal;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_signals.find(id);
    if (it == m_signals.end()) return;
    // Taken out before the erase, which destroys the entry.
    signal = std::move(it->second);
    m_signals.erase(it);
  }
  signal->cancel();  // outside the lock: it wakes the transfer, which may close its entry at once
}

void CancelRegistry::cancel_all() {
  std::map<std::string, std::shared_ptr<CancelSignal>, std::less<>> signals;
  {
    std::lock_guard lock(m_mutex);
    // The swap empties the map in one step; a signal opened after it is not cancelled by this
    // call.
    signals.swap(m_signals);
  }
  for (auto& [id, signal] : signals) signal->cancel();
}

std::size_t CancelRegistry::size() const {
  std::lock_guard lock(m_mutex);
  return m_signals.size();
}

}  // namespace zelkor::net
