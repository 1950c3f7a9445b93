/*
 * Receives the browser's redirect at the end of an OAuth sign-in on a socket bound to 127.0.0.1.
 * start opens the socket and registers it under an id; wait claims that id, takes connections one
 * after another until one asks for /callback, answers it with a page and returns the parameters.
 * cancel and shut_down take listeners out of the map and signal an eventfd that wait polls beside
 * its sockets. The map is guarded by m_mutex, while shared pointers keep a listener's descriptors
 * open until its last user lets go.
 */
#include "oauth/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "lib/text.h"
#include "lib/text_utf8.h"
#include "oauth/text.h"

namespace zelkor::oauth {
namespace {

using Clock = std::chrono::steady_clock;

// Checked before each read of up to 1024 bytes, so a line can grow to 9216 bytes before it is
// turned down.
constexpr std::size_t MAX_REQUEST_LINE = 8192;
constexpr std::string_view CALLBACK_PATH = "/callback";
constexpr std::string_view STYLE =
    "body{font-family:system-ui,sans-serif;background:#0b0b0f;color:#e5e5ee;display:grid;place-items:center;"
    "height:100vh;margin:0}.card{text-align:center;max-width:28rem;padding:2rem}h1{font-size:1.25rem;margin:0 0 "
    ".5rem}p{opacity:.75;line-height:1.5}";
const std::string CANCELLED = "The OAuth sign-in was cancelled.";
const std::string TIMED_OUT = "Timed out waiting for OAuth consent.";

std::string os_error(int code) {
  return std::strerror(code);
}

// The cast drops fractions, so one millisecond is added: with 5.7 ms left poll gets 6 and does not
// wake just before the end. The cap keeps the value within int; wait loops, so its default of
// 300,000 ms passes in slices of at most 60,000.
int poll_ms(Clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left + 1, 60'000));
}

// Decoding comes first, because %FF turns into an invalid byte only then and has to be replaced
// afterwards.
std::string decode_value(std::string_view text) {
  return text::make_valid_utf8(text::percent_decode(text, text::PlusSign::Space));
}

// The words are views into the line, which must outlive them. Runs of blanks and the closing CR LF
// yield no empty words.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
    std::size_t start = at;
    while (at < line.size() && !std::isspace(static_cast<unsigned char>(line[at]))) ++at;
    if (at > start) out.push_back(line.substr(start, at - start));
  }
  return out;
}

std::string plain_response(std::string_view status, std::string_view text) {
  std::string out = "HTTP/1.1 ";
  out.append(status).append("\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: ");
  out.append(std::to_string(text.size())).append("\r\nConnection: close\r\n\r\n").append(text);
  return out;
}

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a closed connection
    // into an error instead of a SIGPIPE, which by default ends the process.
    ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;  // the browser went away: nothing to tell it
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Nothing covers a timeout, a closed connection and a read error alike: wait goes on to the next
// connection. Cancelled ends the wait itself.
enum class ReadOutcome { Line, TooLong, Nothing, Cancelled };

// Reads the request line under its own time limit, so a connection that never speaks (a browser's
// speculative pre-connection) cannot hold the wait.
ReadOutcome read_request_line(int fd, int cancel_fd, Clock::time_point until, std::string& line) {
  char buffer[1024];
  while (line.find('\n') == std::string::npos) {
    if (line.size() > MAX_REQUEST_LINE) return ReadOutcome::TooLong;
    pollfd fds[2] = {{fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
    int ready = ::poll(fds, 2, poll_ms(until));
    if (ready < 0 && errno == EINTR) continue;
    // Looked at before the data, so a cancel wins when both are ready. After an interrupted poll
    // the loop starts over with the same fixed end time, which therefore does not move.
    if (fds[1].revents != 0) return ReadOutcome::Cancelled;
    if (ready <= 0) return ReadOutcome::Nothing;
    ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return ReadOutcome::Nothing;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  // Drops headers that arrived in the same read; the callers need the first line alone.
  line.resize(line.find('\n') + 1);
  return ReadOutcome::Line;
}

// Keeps a missing parameter (null) apart from an empty one: "code=" gives "".
Json value_or_null(const std::map<std::string, std::string>& params, const std::string& name) {
  auto it = params.find(name);
  return it == params.end() ? Json(nullptr) : Json(it->second);
}

}  // namespace

// Owns both descriptors and closes them with the last shared pointer. A running wait holds one, so
// a cancel cannot close a socket that is being polled.
struct LoopbackListeners::Listener {
  int socket = -1;
  int cancel = -1;  // eventfd: ends a running wait
  // Read and set under m_mutex, and not reset: a listener is claimed once.
  bool waiting = false;
  ~Listener() {
    if (socket >= 0) ::close(socket);
    if (cancel >= 0) ::close(cancel);
  }
  void signal_cancel() const {
    // An eventfd takes an eight-byte integer. Nobody reads it back, so it stays readable and is
    // noticed even if the signal comes before the next poll.
    std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = ::write(cancel, &one, sizeof(one));
  }
};

std::map<std::string, std::string> parse_query(std::string_view request_line) {
  std::map<std::string, std::string> out;
  auto parts = words(request_line);
  if (parts.size() < 2) return out;
  auto target = parts[1];
  auto mark = target.find('?');
  if (mark == std::string_view::npos) return out;
  auto query = target.substr(mark + 1);
  std::size_t at = 0;
  // "<=" lets the loop see the empty piece of an empty query or after a final "&"; without an "="
  // it is skipped. For "a=1&&b=2=3" the result is a: "1" and b: "2=3", as the first "=" splits.
  while (at <= query.size()) {
    auto end = query.find('&', at);
    if (end == std::string_view::npos) end = query.size();
    auto piece = query.substr(at, end - at);
    auto equals = piece.find('=');
    if (equals != std::string_view::npos) {
      out.insert_or_assign(std::string(piece.substr(0, equals)), decode_value(piece.substr(equals + 1)));
    }
    at = end + 1;
  }
  return out;
}

std::string browser_response(bool success) {
  const std::string_view heading = success ? "Connected" : "Authorization failed";
  const std::string_view message =
      success ? "Authorization complete. You can close this tab and return to Zelkor Agent Studio."
              : "Something went wrong. You can close this tab and try again in Zelkor Agent Studio.";
  std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>";
  page.append(html_escape(heading)).append("</title><style>").append(STYLE).append("</style></head><body>");
  page.append("<div class=\"card\"><h1>").append(html_escape(heading)).append("</h1><p>");
  page.append(html_escape(message)).append("</p></div></body></html>");
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  out.append(std::to_string(page.size())).append("\r\nConnection: close\r\n\r\n").append(page);
  return out;
}

// shut_down signals the waits but does not wait for them. A wait locks m_mutex on its way out, so
// it must have returned before the object goes.
LoopbackListeners::~LoopbackListeners() {
  shut_down();
}

std::expected<Json, std::string> LoopbackListeners::start(std::optional<std::uint16_t> preferred_port) {
  auto listener = std::make_shared<Listener>();
  // Gives the listening descriptor or the errno of the step that failed. The loopback address
  // keeps other computers out.
  auto bind_at = [](std::uint16_t port) -> std::expected<int, int> {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno);
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 16) != 0) {
      // Saved first, since close may overwrite errno.
      int error = errno;
      ::close(fd);
      return std::unexpected(error);
    }
    return fd;
  };
  // A taken port is no error: the socket stays -1 and the next step lets the system choose one.
  if (preferred_port) {
    if (auto bound = bind_at(*preferred_port)) listener->socket = *bound;
  }
  if (listener->socket < 0) {
    auto bound = bind_at(0);
    if (!bound) return std::unexpected("Could not open a local callback port: " + os_error(bound.error()));
    listener->socket = *bound;
  }
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  // With port 0 just the system knows the number, and both the id and the redirect URI need it.
  if (::getsockname(listener->socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected("Could not read the callback port: " + os_error(errno));
  }
  listener->cancel = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (listener->cancel < 0) return std::unexpected("Could not open a local callback port: " + os_error(errno));
  const auto port = std::to_string(ntohs(address.sin_port));
  // The counter tells apart two listeners that get the same port one after the other, as in
  // oauth-8123-0 and oauth-8123-1.
  const std::string id = "oauth-" + port + "-" + std::to_string(m_nonce.fetch_add(1));
  std::shared_ptr<Listener> replaced;
  {
    std::lock_guard lock(m_mutex);
    replaced = std::exchange(m_listeners[id], listener);
  }
  if (replaced) replaced->signal_cancel();
  return Json{{"listenerId", id}, {"redirectUri", "http://127.0.0.1:" + port + "/callback"}};
}

std::expected<Json, std::string> LoopbackListeners::wait(const std::string& listener_id,
                                                         const LoopbackTimings& timings) {
  std::shared_ptr<Listener> listener;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_listeners.find(listener_id);
    // Check and claim happen under one lock, so of two simultaneous waits one gets the listener
    // and the other this error.
    if (it == m_listeners.end() || it->second->waiting) {
      return std::unexpected(std::string("OAuth callback listener not found (already used or expired)."));
    }
    listener = it->second;
    listener->waiting = true;  // stays listed so that a cancel can reach it
  }
  // The listener is closed when the wait ends, whatever the outcome.
  struct Release {
    LoopbackListeners& owner;
    const std::string& id;
    const std::shared_ptr<Listener>& listener;
    ~Release() {
      std::lock_guard lock(owner.m_mutex);
      auto it = owner.m_listeners.find(id);
      // A cancel may have removed the entry already; the comparison makes sure that just this
      // wait's own listener is erased.
      if (it != owner.m_listeners.end() && it->second == listener) owner.m_listeners.erase(it);
    }
  } release{*this, listener_id, listener};

  // A connection can vanish between poll and accept4. A blocking accept would then hang, deaf to
  // the deadline and to a cancel.
  int flags = ::fcntl(listener->socket, F_GETFL);
  if (flags < 0 || ::fcntl(listener->socket, F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected("Could not configure the callback listener: " + os_error(errno));
  }
  // Fixed once, so stray connections do not prolong the wait.
  const auto deadline = Clock::now() + timings.consent_limit;
  while (true) {
    pollfd fds[2] = {{listener->socket, POLLIN, 0}, {listener->cancel, POLLIN, 0}};
    int ready = ::poll(fds, 2, poll_ms(deadline));
    if (ready < 0 && errno != EINTR) return std::unexpected("OAuth callback listener failed: " + os_error(errno));
    if (fds[1].revents != 0) return std::unexpected(CANCELLED);
    // Either a slice of poll_ms ran out or a signal interrupted the poll; only the deadline itself
    // ends the wait.
    if (ready <= 0) {
      if (Clock::now() >= deadline) return std::unexpected(TIMED_OUT);
      continue;
    }
    int connection = ::accept4(listener->socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
      return std::unexpected("OAuth callback listener failed: " + os_error(errno));
    }
    // Closes the connection on every way out of this pass, the continues included.
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{connection};

    std::string line;
    auto outcome =
        read_request_line(connection, listener->cancel, std::min(Clock::now() + timings.read_limit, deadline), line);
    if (outcome == ReadOutcome::Cancelled) return std::unexpected(CANCELLED);
    if (outcome == ReadOutcome::Nothing) continue;  // a silent or broken connection: keep waiting for the browser
    if (outcome == ReadOutcome::TooLong) {
      send_all(connection, plain_response("414 URI Too Long", "Request line too long"));
      continue;
    }
    // Only the redirect itself ends the wait; a favicon request or any other path does not.
    auto parts = words(line);
    auto target = parts.size() >= 2 ? parts[1] : std::string_view();
    // Without a "?" the whole target is compared. "/callback?code=1" matches, "/callbackx" does
    // not, and a line with fewer than two words gives an empty target and a 404.
    if (target.substr(0, target.find('?')) != CALLBACK_PATH) {
      send_all(connection, plain_response("404 Not Found", "Not found"));
      continue;
    }
    auto params = parse_query(line);
    // The presence of code decides the page, even if its value is empty. The browser is answered
    // before the result is returned.
    send_all(connection, browser_response(params.contains("code")));
    return Json{{"code", value_or_null(params, "code")},
                {"state", value_or_null(params, "state")},
                {"error", value_or_null(params, "error")},
                {"errorDescription", value_or_null(params, "error_description")}};
  }
}

void LoopbackListeners::cancel(const std::string& listener_id) {
  std::shared_ptr<Listener> listener;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_listeners.find(listener_id);
    if (it == m_listeners.end()) return;
    // Once the entry is gone a later wait finds nothing, while a running one still holds its own
    // pointer.
    listener = std::move(it->second);
    m_listeners.erase(it);
  }
  listener->signal_cancel();  // a running wait ends at once; an idle listener closes with the last reference
}

void LoopbackListeners::shut_down() {
  std::map<std::string, std::shared_ptr<Listener>, std::less<>> all;
  {
    std::lock_guard lock(m_mutex);
    // Empties the map under the lock and signals outside it. Idle listeners close when the local
    // map is destroyed.
    all.swap(m_listeners);
  }
  for (auto& [id, listener] : all) listener->signal_cancel();
}

}  // namespace zelkor::oauth
