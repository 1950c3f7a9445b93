#pragma once

// Running transfers by the caller's id, so that another command can stop one: a mutex and a map of signals.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/curl_stream.h"

namespace zelkor::net {

class CancelRegistry {
 public:
  // A new signal listed under `id`, in place of any earlier one under that id.
  std::shared_ptr<CancelSignal> open(const std::string& id);
  // Unlists `id` only while it still names `signal`: a later transfer under the same id keeps its entry.
  void close(const std::string& id, const std::shared_ptr<CancelSignal>& signal);
  // Unlists the signal of `id` and cancels it; nothing for an id that is not listed.
  void cancel(std::string_view id);
  // Unlists and cancels every signal (application exit).
  void cancel_all();
  std::size_t size() const;

 private:
  mutable std::mutex m_mutex;
  std::map<std::string, std::shared_ptr<CancelSignal>, std::less<>> m_signals;
};

}  // namespace zelkor::net
