#pragma once

// A loopback HTTP(S) server on cpp-httplib that records every request it gets, for tests that check what a
// client sent (included by *_test.cpp only; the test target links cpp-httplib).
#include <httplib.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zelkor::testing {

// One request as the server saw it.
struct RecordedRequest {
  std::string method;
  std::string target;
  std::string body;
  httplib::Headers headers;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has(const std::string& name) const { return headers.count(name) > 0; }
};

// A server on 127.0.0.1 with an ephemeral port that records every request it gets.
class RecordingServer {
 public:
  explicit RecordingServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
      : m_server(std::move(server)) {
    // Runs once the body has been read and before the answer is written, so a test sees it on return.
    m_server->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(m_mutex);
      m_seen.push_back({req.method, req.target, req.body, req.headers});
    });
  }
  ~RecordingServer() { stop(); }

  httplib::Server& http() { return *m_server; }

  void start() {
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) throw std::runtime_error("could not bind a loopback port");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    for (int i = 0; i < 500 && !m_server->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  void stop() {
    if (!m_thread.joinable()) return;
    m_server->stop();
    m_thread.join();
  }

  int port() const { return m_port; }
  std::string base(const char* scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(m_port);
  }

  std::vector<RecordedRequest> seen() const {
    std::lock_guard lock(m_mutex);
    return m_seen;
  }
  RecordedRequest last() const {
    std::lock_guard lock(m_mutex);
    return m_seen.empty() ? RecordedRequest{} : m_seen.back();
  }

 private:
  std::unique_ptr<httplib::Server> m_server;
  std::thread m_thread;
  int m_port = 0;
  mutable std::mutex m_mutex;
  std::vector<RecordedRequest> m_seen;
};

}  // namespace zelkor::testing
