#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/command_table.h"

namespace zelkor::oauth {

// How long a wait lasts. Tests shorten both.
struct LoopbackTimings {
  std::chrono::milliseconds consent_limit{300'000};  // the whole wait for the browser's redirect
  std::chrono::milliseconds read_limit{10'000};      // for one connection's request line
};

// The redirect's query parameters: names as sent, values decoded ("+" is a blank, %XX a byte, then UTF-8).
std::map<std::string, std::string> parse_query(std::string_view request_line);

// The complete HTTP response that tells the user to go back to the app.
std::string browser_response(bool success);

// Loopback listeners for OAuth redirects, keyed by listener id. Each serves one wait.
class LoopbackListeners {
 public:
  ~LoopbackListeners();

  // Binds 127.0.0.1 at the preferred port, else at a free one: {listenerId, redirectUri}.
  std::expected<Json, std::string> start(std::optional<std::uint16_t> preferred_port);
  // Waits for the browser's request to "/callback": {code, state, error, errorDescription}.
  std::expected<Json, std::string> wait(const std::string& listener_id, const LoopbackTimings& timings);
  // Drops a registered listener, or ends its running wait. An unknown id is ignored.
  void cancel(const std::string& listener_id);
  // Ends every wait and closes every listener (app exit).
  void shut_down();

 private:
  struct Listener;
  std::mutex m_mutex;
  std::map<std::string, std::shared_ptr<Listener>, std::less<>> m_listeners;
  std::atomic<std::uint64_t> m_nonce{0};
};

}  // namespace zelkor::oauth
