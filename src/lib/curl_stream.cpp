/*
 * Runs one HTTP request with libcurl and streams the answer to a TransferHandler: the head once,
 * then the body in pieces. run_transfer drives a multi handle in a loop on the calling thread;
 * curl's callbacks run inside that loop and share a TransferState with it, so the state needs no
 * lock. The loop ends on completion, an error, a stop request or too long a silence, and the
 * outcome is chosen from that state. CancelSignal is the part meant for other threads: it wakes
 * the loop from its wait.
 */
#include "lib/curl_stream.h"

#include <chrono>
#include <mutex>

#include <curl/curl.h>

#include "lib/http_client.h"
#include "lib/text.h"

namespace zelkor::net {
namespace {

struct TransferState {
  TransferHandler* handler;
  CancelSignal* cancel;
  bool follows = false;
  bool head_done = false;
  bool stop_requested = false;
  long status = 0;
  CURL* easy = nullptr;
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  curl_off_t uploaded = 0;

  // Reports the head at most once, whichever of its callers comes first: the blank header line,
  // the first body bytes, or the end of a successful transfer. The length is -1 when the server
  // did not announce one.
  void finish_head() {
    if (head_done) return;
    head_done = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (handler->on_head) handler->on_head(status, static_cast<long long>(length));
  }
};

// curl calls this once for each header line, and a blank line closes a head. One transfer can
// bring several heads: with redirects followed, a 302 and then a 200 reports only the 200;
// without, the 302 itself is reported.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  std::string_view line(data, size * count);
  state->last_activity = std::chrono::steady_clock::now();
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(state->easy, CURLINFO_RESPONSE_CODE, &code);
    bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    // 1xx heads are followed by the real one, and so are redirects that are followed.
    if (code >= 200 && !(redirect && state->follows)) state->finish_head();
  }
  return size * count;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  state->last_activity = std::chrono::steady_clock::now();
  // Makes sure on_head has run before the first on_body.
  state->finish_head();
  if (state->handler->on_body && !state->handler->on_body(std::string_view(data, size * count))) {
    state->stop_requested = true;
    // Taking fewer bytes than offered makes curl abort with a write error. stop_requested, set
    // first, marks it as the handler's wish and not a failure.
    return 0;
  }
  return size * count;
}

// curl calls this regularly, also while nothing arrives. The uploaded count is a running total, so
// only a change from the last value means progress. A non-zero return aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto* state = static_cast<TransferState*>(user);
  if (uploaded != state->uploaded) {  // sending a large body counts as activity too
    state->uploaded = uploaded;
    state->last_activity = std::chrono::steady_clock::now();
  }
  if (state->handler->should_stop && state->handler->should_stop()) {
    state->stop_requested = true;
    return 1;
  }
  return 0;
}

std::string idle_text(long idle_seconds) {
  return "no data from the server for " + std::to_string(idle_seconds) + " seconds";
}

// curl fills the buffer only when it has details; otherwise the general text for the code is used.
std::string describe(CURLcode code, const char* buffer) {
  std::string text = buffer[0] != '\0' ? std::string(buffer) : std::string(curl_easy_strerror(code));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

// Outside a transfer m_multi is null and only the flag is set. The lock is held across the wakeup
// so that detach, and the cleanup after it, cannot happen in between. Waking only cuts the wait
// short: the loop ends when the handler's should_stop says so.
void CancelSignal::cancel() {
  m_cancelled.store(true);
  std::lock_guard lock(m_mutex);
  if (m_multi != nullptr) curl_multi_wakeup(static_cast<CURLM*>(m_multi));
}

void CancelSignal::attach(void* multi) {
  std::lock_guard lock(m_mutex);
  m_multi = multi;
}

void CancelSignal::detach() {
  std::lock_guard lock(m_mutex);
  m_multi = nullptr;
}

TransferResult run_transfer(const TransferRequest& request, TransferHandler& handler, CancelSignal* cancel) {
  ensure_curl_ready();
  TransferResult result;
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  // Either handle may exist without the other, so each is released on its own.
  if (easy == nullptr || multi == nullptr) {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    result.outcome = TransferOutcome::SendFailed;
    result.error = "the HTTP client could not be started";
    return result;
  }

  TransferState state{&handler, cancel};
  state.follows = request.follow_redirects;
  state.easy = easy;
  // curl keeps a pointer to this buffer, as it does to state and the header list, so they must
  // live until the handle is cleaned up.
  char error_buffer[CURL_ERROR_SIZE] = {0};

  curl_slist* headers = nullptr;
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    if (text::equal_ignoring_ascii_case(name, "Content-Type")) has_content_type = true;
    // An empty value needs curl's "Name;" form, else curl drops the header.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }
  // The caller decides every header of the request: keep curl from adding its own.
  if (!has_content_type) headers = curl_slist_append(headers, "Content-Type:");
  // A name with nothing after the colon removes curl's own header. Without this, curl may send
  // "Expect: 100-continue" for a large body and wait for the server's reply before sending it.
  headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  // A redirect may not lead to a protocol that the request itself does not allow.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, request.protocols.c_str());
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
  // Keeps curl from using signals for timeouts, which does not work well in a program with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_seconds);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
  // Progress reporting is off by default, and on_progress would never be called.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &state);
  if (request.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // curl does not copy the body, so the request must outlive the transfer. The explicit size
    // lets the body contain zero bytes.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    // A method other than "POST" is sent as a GET, and request.body is not used.
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }

  curl_multi_add_handle(multi, easy);
  if (cancel != nullptr) cancel->attach(multi);

  CURLcode code = CURLE_OK;
  bool finished = false;
  bool idle = false;
  const auto idle_limit = std::chrono::seconds(request.idle_timeout_seconds);
  while (true) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      finished = true;
      break;
    }
    int pending = 0;
    // perform reports only errors of the multi handle itself; the result of the transfer arrives
    // as a DONE message.
    while (CURLMsg* message = curl_multi_info_read(multi, &pending)) {
      if (message->msg == CURLMSG_DONE) {
        code = message->data.result;
        finished = true;
      }
    }
    // Checked before the idle test, so a transfer that has just finished is not reported as idle.
    if (finished || state.stop_requested) break;
    if (handler.should_stop && handler.should_stop()) {
      state.stop_requested = true;
      break;
    }
    // Silence from the server, before the head or inside the body, ends the transfer.
    if (std::chrono::steady_clock::now() - state.last_activity > idle_limit) {
      idle = true;
      break;
    }
    // Waits for socket activity or a wakeup, at most one second, so should_stop and the idle limit
    // are looked at even when nothing happens. A limit of 30 seconds may therefore take about 31
    // to be noticed.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }

  // Must come before the multi handle is cleaned up, or a late cancel would wake a handle that is
  // gone.
  if (cancel != nullptr) cancel->detach();
  curl_multi_remove_handle(multi, easy);

  // Tested first because a stop from a callback also leaves an error code, which would otherwise
  // be reported as a failure.
  if (state.stop_requested) {
    result.outcome = TransferOutcome::Stopped;
  } else if (idle) {
    result.outcome = state.head_done ? TransferOutcome::ReadFailed : TransferOutcome::SendFailed;
    result.error = idle_text(request.idle_timeout_seconds);
  } else if (code == CURLE_OK) {
    state.finish_head();  // a response without body still has its head
    result.outcome = TransferOutcome::Completed;
  } else {
    // Whether the head was reported decides the kind of failure: SendFailed before it, ReadFailed
    // after it.
    result.outcome = state.head_done ? TransferOutcome::ReadFailed : TransferOutcome::SendFailed;
    result.error = describe(code, error_buffer);
  }
  // Stays 0 when no head was reported.
  result.status = state.status;

  curl_multi_cleanup(multi);
  curl_easy_cleanup(easy);
  // Freed after the easy handle, which refers to the list until then.
  curl_slist_free_all(headers);
  return result;
}

// The texts are literals, so the returned view stays valid. A code that is not listed, such as
// 599, gives an empty view.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace zelkor::net
