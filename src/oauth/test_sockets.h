/*
 * Gives tests both ends of an HTTP exchange over 127.0.0.1. On the client side, a request line
 * goes out and the answer is read until the peer closes. On the server side, a thread takes one
 * connection per scripted reply, reads the request, stores it under a mutex and sends the reply
 * bytes, with optional pauses. The read loops poll in 50 ms steps against a deadline, so a silent
 * peer cannot hold them forever.
 */
#pragma once

// Raw loopback sockets for tests: a client that sends exact bytes, and a one-connection-per-reply server
// that answers exact bytes, so request lines, duplicate headers and odd bytes can be shown as they are.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/testing/loopback_sockets.h"

namespace zelkor::oauth::testing {

// The caller owns the returned descriptor and must close it; a failed connect closes it here and
// gives -1.
inline int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the peer sends until it closes, or until `limit` passes.
inline std::string read_until_closed(int fd, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  std::string out;
  char buffer[4096];
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    // A poll that times out or fails goes round again, so the deadline is looked at about every 50
    // ms.
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
    // Zero means the peer closed and a negative value is an error; both end the read and keep what
    // has already arrived.
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

// One HTTP exchange as the client sees it: the request line (plus a Host header), then the whole answer.
inline std::string exchange(std::uint16_t port, const std::string& request_line) {
  int fd = connect_loopback(port);
  if (fd < 0) return "connect failed";
  zelkor::testing::send_all(fd, request_line + "\r\nHost: 127.0.0.1\r\n\r\n");
  auto answer = read_until_closed(fd);
  ::close(fd);
  return answer;
}

struct ScriptedReply {
  std::string bytes;                   // the complete response
  std::chrono::milliseconds delay{0};  // before anything is sent
  // The default means no stall: the smaller of SIZE_MAX and the reply's size is the whole reply.
  std::size_t stall_after = SIZE_MAX;  // bytes sent before a stall
  std::chrono::milliseconds stall{0};
};

// Serves one scripted reply per accepted connection, in order, and records each request.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<ScriptedReply> replies) : m_replies(std::move(replies)) {
    auto listener = zelkor::testing::listen_on_loopback(8);
    m_listener = listener.fd;
    m_port = listener.port;
    // Started in the body, not in the initializer list, because m_mutex and m_requests are
    // declared after m_thread and must exist before serve() uses them. The socket is already
    // listening, so a client may connect as soon as the constructor returns.
    m_thread = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    // The flag is looked at only while waiting for a connection. A reply already under way, with
    // its delays, is finished before join() returns, and only then is the listener closed.
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  std::vector<std::string> requests() {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }

 private:
  void serve() {
    // One deadline for accepting the whole script, not 20 seconds for each reply.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (const auto& reply : m_replies) {
      int fd = -1;
      while (fd < 0 && !m_stop && std::chrono::steady_clock::now() < until) {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      }
      if (fd < 0) return;
      record(read_request(fd));
      std::this_thread::sleep_for(reply.delay);
      // With stall_after 10 and a reply of 50 bytes, 10 bytes go out, the stall passes, then the
      // other 40 follow.
      std::size_t first = std::min(reply.stall_after, reply.bytes.size());
      zelkor::testing::send_all(fd, reply.bytes.substr(0, first));
      if (first < reply.bytes.size()) {
        std::this_thread::sleep_for(reply.stall);
        zelkor::testing::send_all(fd, reply.bytes.substr(first));
      }
      ::shutdown(fd, SHUT_WR);
      // Takes in what the client still sends after the reply. Closing a TCP socket with unread
      // data can cause a reset, which may cost the client the end of the reply.
      read_until_closed(fd, std::chrono::milliseconds(500));
      ::close(fd);
    }
  }
  static std::string read_request(int fd) {
    std::string text;
    char buffer[4096];
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Stays at SIZE_MAX until the blank line after the headers has arrived, since the full length
    // is not known before that.
    std::size_t want = SIZE_MAX;
    while (text.size() < want && std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
      auto end = text.find("\r\n\r\n");
      if (end != std::string::npos && want == SIZE_MAX) {
        std::size_t length = 0;
        auto at = text.find("Content-Length: ");
        if (at != std::string::npos && at < end) length = std::stoul(text.substr(at + 16));
        // Headers ending at offset 60 with a Content-Length of 5 give 60 + 4 + 5 = 69 bytes.
        // Without that header the body counts as empty.
        want = end + 4 + length;
      }
    }
    return text;
  }
  void record(std::string request) {
    std::lock_guard lock(m_mutex);
    m_requests.push_back(std::move(request));
  }

  std::vector<ScriptedReply> m_replies;
  int m_listener = -1;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::mutex m_mutex;
  std::vector<std::string> m_requests;
};

// Adds Content-Length and Connection itself, so a caller that also lists them in `headers` gets
// them twice.
inline std::string response(std::string status_line, std::vector<std::string> headers, const std::string& body) {
  std::string out = status_line + "\r\n";
  for (auto& header : headers) out += header + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  return out;
}

}  // namespace zelkor::oauth::testing
