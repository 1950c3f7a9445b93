#include "llm/secret_memory_backend.h"

namespace zelkor::llm {
namespace {

const BackendError UNREACHABLE{BackendFailure::Unreachable, "the store is locked"};

}  // namespace

std::expected<std::optional<std::string>, BackendError> MemorySecretBackend::find(std::string_view account) {
  if (m_unreachable) return std::unexpected(UNREACHABLE);
  auto it = m_items.find(account);
  if (it == m_items.end()) return std::optional<std::string>{};
  return std::optional<std::string>{it->second};
}

std::expected<void, BackendError> MemorySecretBackend::write(std::string_view account, std::string_view data) {
  if (m_unreachable) return std::unexpected(UNREACHABLE);
  if (m_writes_left) {
    if (*m_writes_left == 0) return std::unexpected(BackendError{BackendFailure::Failed, "the disk is full"});
    --*m_writes_left;
  }
  m_items.insert_or_assign(std::string(account), std::string(data));
  return {};
}

std::expected<bool, BackendError> MemorySecretBackend::remove(std::string_view account) {
  if (m_unreachable) return std::unexpected(UNREACHABLE);
  if (m_failing_remove && *m_failing_remove == account) {
    return std::unexpected(BackendError{BackendFailure::Failed, "the item is in use"});
  }
  auto it = m_items.find(account);
  if (it == m_items.end()) return false;
  m_items.erase(it);
  return true;
}

}  // namespace zelkor::llm
