/*
 * Answers each loopback connection with one scripted HTTP reply, on a worker thread of its own. An
 * accept thread starts the workers; a worker reads one request, records it, looks up a Reply by
 * path, sends it and closes the connection. Routes, seen requests, client descriptors and the
 * release flag are shared under one mutex, and one condition variable wakes both tests that wait
 * for a request and replies held in a stall. A route has to be set before its request arrives, or
 * the answer is a 404.
 */
#pragma once

// A local stand-in for a streaming HTTP service in tests (a model provider, the model daemon, a download site): a
// small HTTP/1.1 server on 127.0.0.1 that replays recorded bodies in chosen chunks, with pauses, stalls, late heads
// and cut connections.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/testing/loopback_sockets.h"
#include "lib/text.h"

namespace zelkor::testing {

// fixtures/streams of the source tree: recorded bodies.
inline std::filesystem::path stream_fixture_dir() {
  // Four parent_path calls climb from src/lib/testing/replay_server.h through testing, lib and src
  // to the root. The path is fixed at compile time, so the source tree must still be there when
  // the test runs.
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "fixtures" /
         "streams";
}

// Binary mode keeps recorded line ends and byte counts as they are. A file that cannot be opened
// gives an empty string, not an error.
inline std::string read_fixture(const std::string& name) {
  std::ifstream in(stream_fixture_dir() / name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The body cut into pieces of `size` bytes.
inline std::vector<std::string> slices(const std::string& body, std::size_t size) {
  std::vector<std::string> out;
  // The last piece holds what is left: 10 bytes with `size` 4 give 4, 4 and 2. `size` must be
  // above zero, or `at` never moves.
  for (std::size_t at = 0; at < body.size(); at += size) out.push_back(body.substr(at, size));
  return out;
}

struct SeenRequest {
  std::string method;
  std::string path;  // with the query
  std::string body;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string header(std::string_view name) const {
    auto it = headers.find(text::ascii_lower(name));
    return it == headers.end() ? std::string() : it->second;
  }
};

// How the client learns where the body ends. With CloseDelimited the head gives no length and the
// closed connection is the end, so a cut body looks like a finished one.
enum class Framing { Chunked, ContentLength, CloseDelimited };

// What one route answers: a status and the body as chunks, with optional pauses and a stall.
struct Reply {
  int status = 200;
  std::string content_type = "text/event-stream";
  std::vector<std::string> chunks;
  std::chrono::milliseconds pause{0};       // between chunks
  std::chrono::milliseconds head_delay{0};  // before the head is sent
  std::size_t stall_after = SIZE_MAX;       // stop sending after this many chunks until released (10 s at most)
  bool cut_after_stall = false;             // then close without finishing the body
  Framing framing = Framing::Chunked;
  std::vector<std::pair<std::string, std::string>> headers;  // extra head lines, such as Location
  // Made at send time instead of `chunks[i]` when set (for example to carry a timestamp).
  std::function<std::string(std::size_t index)> make_chunk;
};

class ReplayServer {
 public:
  ReplayServer() {
    auto listener = listen_on_loopback(64);
    m_listener = listener.fd;
    m_port = listener.port;
    m_accepter = std::thread([this] { accept_loop(); });
  }

  ~ReplayServer() {
    // Set before anything is woken, so that the accept loop and the stalled replies find it true
    // when they look again.
    m_stopping = true;
    release();
    ::shutdown(m_listener, SHUT_RDWR);
    // After this join no client or worker can be added, so the lists taken below are complete.
    m_accepter.join();
    ::close(m_listener);
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(m_mutex);
      for (int fd : m_clients) ::shutdown(fd, SHUT_RDWR);
      workers.swap(m_workers);
    }
    // Joined without the lock, because each worker needs it in finish() to end.
    for (auto& worker : workers) worker.join();
  }

  int port() const { return m_port; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }

  // Answers requests for `path` (the query is ignored when matching).
  void route(const std::string& path, std::function<Reply(const SeenRequest&)> make) {
    std::lock_guard lock(m_mutex);
    // Replaces an earlier route for the same path. The function later runs on worker threads
    // without the lock, so parallel requests may call it at the same time.
    m_routes[path] = std::move(make);
  }
  void serve(const std::string& path, Reply reply) {
    route(path, [reply](const SeenRequest&) { return reply; });
  }

  std::vector<SeenRequest> seen() const {
    std::lock_guard lock(m_mutex);
    return m_seen;
  }

  bool wait_for_request(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(m_mutex);
    // Requests are never removed from m_seen, so this is true at once if one came earlier; it does
    // not wait for a further one.
    return m_cv.wait_for(lock, timeout, [this] { return !m_seen.empty(); });
  }

  // Lets stalled replies go on.
  void release() {
    {
      std::lock_guard lock(m_mutex);
      // Stays set: later stalls in this server no longer wait.
      m_released = true;
    }
    m_cv.notify_all();
  }

 private:
  void accept_loop() {
    while (!m_stopping) {
      int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (m_stopping) return;
        continue;
      }
      int yes = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
      // Held until the worker is stored, so a quick worker cannot reach the erase in finish()
      // before its descriptor is listed.
      std::lock_guard lock(m_mutex);
      m_clients.push_back(fd);
      m_workers.emplace_back([this, fd] { handle(fd); });
    }
  }

  void sleep_unless_stopping(std::chrono::milliseconds span) {
    auto until = std::chrono::steady_clock::now() + span;
    // Short steps let a long pause end soon after the destructor sets the flag.
    while (!m_stopping && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void handle(int fd) {
    std::string data;
    char buffer[65536];
    std::size_t head_end = std::string::npos;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // False gives up on the request. A poll that finds nothing for 100 ms returns true unless the
    // server is stopping, so the caller's loop tries again until the deadline, which covers head
    // and body together.
    auto read_more = [&] {
      pollfd p{fd, POLLIN, 0};
      if (std::chrono::steady_clock::now() > deadline || ::poll(&p, 1, 100) < 0) return false;
      if (!(p.revents & (POLLIN | POLLHUP))) return !m_stopping;
      ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
      if (got <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(got));
      return true;
    };
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!read_more()) return finish(fd);
    }
    SeenRequest seen;
    std::stringstream head(data.substr(0, head_end));
    std::string line;
    std::getline(head, line);
    std::stringstream first(line);
    first >> seen.method >> seen.path;
    std::size_t content_length = 0;
    while (std::getline(head, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = text::ascii_lower(line.substr(0, colon));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (name == "content-length") content_length = std::stoul(value);
      seen.headers.emplace(name, value);
    }
    // The 4 is the CR LF CR LF that ends the head. Without a Content-Length header the length
    // stays 0 and the body empty.
    while (data.size() - head_end - 4 < content_length) {
      if (!read_more()) return finish(fd);
    }
    seen.body = data.substr(head_end + 4, content_length);

    std::function<Reply(const SeenRequest&)> make;
    {
      std::lock_guard lock(m_mutex);
      // Recorded before the reply is made, so a test can see the request while its reply is still
      // delayed or stalled.
      m_seen.push_back(seen);
      auto it = m_routes.find(seen.path.substr(0, seen.path.find('?')));
      if (it != m_routes.end()) make = it->second;
    }
    m_cv.notify_all();
    Reply reply = make ? make(seen) : Reply{.status = 404, .content_type = "text/plain", .chunks = {"no route"}};
    sleep_unless_stopping(reply.head_delay);

    std::string total;
    // Content-Length counts `chunks`, so with that framing the text from `make_chunk` must add up
    // to the same size.
    for (const auto& chunk : reply.chunks) total += chunk;
    std::string response = "HTTP/1.1 " + std::to_string(reply.status) +
                           " Status\r\nContent-Type: " + reply.content_type + "\r\nConnection: close\r\n";
    for (const auto& [name, value] : reply.headers) response += name + ": " + value + "\r\n";
    if (reply.framing == Framing::Chunked) response += "Transfer-Encoding: chunked\r\n";
    if (reply.framing == Framing::ContentLength) response += "Content-Length: " + std::to_string(total.size()) + "\r\n";
    response += "\r\n";
    if (!send_all(fd, response)) return finish(fd);
    // One turn more than there are chunks: with 3 chunks, `stall_after` 3 sends them all and
    // stalls before the end of the body, while 0 stalls right after the head.
    for (std::size_t i = 0; i <= reply.chunks.size(); ++i) {
      if (i == reply.stall_after) {
        std::unique_lock lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_released || m_stopping.load(); });
        lock.unlock();
        if (reply.cut_after_stall) return finish(fd);
      }
      if (i == reply.chunks.size()) break;
      if (i > 0) sleep_unless_stopping(reply.pause);
      const std::string chunk = reply.make_chunk ? reply.make_chunk(i) : reply.chunks[i];
      // In chunked framing a chunk of size 0 would end the body early.
      if (chunk.empty()) continue;
      std::string framed = chunk;
      if (reply.framing == Framing::Chunked) {
        char size[32];
        // The size line is hexadecimal: 26 bytes give "1a".
        std::snprintf(size, sizeof(size), "%zx\r\n", chunk.size());
        framed = size + chunk + "\r\n";
      }
      if (!send_all(fd, framed)) return finish(fd);
    }
    if (reply.framing == Framing::Chunked) send_all(fd, "0\r\n\r\n");
    finish(fd);
  }

  void finish(int fd) {
    ::shutdown(fd, SHUT_WR);
    // Let the client read what was sent before the socket goes.
    char sink[256];
    pollfd p{fd, POLLIN, 0};
    for (int i = 0; i < 20 && ::poll(&p, 1, 50) > 0 && ::recv(fd, sink, sizeof(sink), 0) > 0; ++i) {
    }
    std::lock_guard lock(m_mutex);
    // Erased and closed under one lock, so the destructor cannot shut down a descriptor number
    // that already belongs to another socket.
    std::erase(m_clients, fd);
    ::close(fd);
  }

  int m_listener = -1;
  int m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::thread m_accepter;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::map<std::string, std::function<Reply(const SeenRequest&)>> m_routes;
  std::vector<SeenRequest> m_seen;
  std::vector<int> m_clients;
  std::vector<std::thread> m_workers;
  bool m_released = false;
};

}  // namespace zelkor::testing
