#pragma once

// Streaming HTTP exchanges on libcurl's multi interface: the response is handed over as it arrives, a stop
// request wakes the transfer at once, and silence from the server ends it.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/http_headers.h"

namespace zelkor::net {

// A stop request that reaches a transfer at once: it wakes the transfer's poll instead of waiting for the
// next byte. Shared between the command that runs the transfer and the one that cancels it.
class CancelSignal {
 public:
  void cancel();
  bool cancelled() const { return m_cancelled.load(); }

  // Used by run_transfer: the multi handle to wake while it waits.
  void attach(void* multi);
  void detach();

 private:
  std::atomic<bool> m_cancelled{false};
  std::mutex m_mutex;
  void* m_multi = nullptr;
};

struct TransferRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent as is for POST
  long connect_timeout_seconds = 30;
  // The transfer fails when nothing arrives for this long, from the request on (head and body alike).
  long idle_timeout_seconds = 300;
  // Redirects (at most five) are followed only when asked for, and only over these protocols.
  bool follow_redirects = false;
  std::string protocols = "http,https";
};

// What the caller does with the response as it arrives.
struct TransferHandler {
  // Once, when the final response head is complete; the announced body length, or -1.
  std::function<void(long status, long long length)> on_head;
  // Each body chunk; return false to stop the transfer.
  std::function<bool(std::string_view chunk)> on_body;
  // Looked at whenever the transfer wakes (data, cancel, or once a second); true stops it.
  std::function<bool()> should_stop;
};

enum class TransferOutcome {
  Completed,   // the body ended
  Stopped,     // the handler asked to stop (on_body returned false, or should_stop)
  SendFailed,  // no response head: connection, TLS, name resolution, bad URL, time-out
  ReadFailed,  // the head came, then reading the body failed
};

struct TransferResult {
  TransferOutcome outcome = TransferOutcome::Completed;
  long status = 0;
  std::string error;  // the client's own description for SendFailed and ReadFailed
};

// Runs one HTTP exchange on the calling thread; redirects are followed only when the request says so.
TransferResult run_transfer(const TransferRequest& request, TransferHandler& handler, CancelSignal* cancel);

// "Unauthorized" for 401 and so on; empty for codes without a standard phrase.
std::string_view reason_phrase(long status);

}  // namespace zelkor::net
