/*
 * Gives the daemon command tests a common way to read back what a command emitted and to set it up
 * against a local server. A test builds its configuration with config_for, serves replies, invokes
 * a command and then compares events_of with a list of Event values.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "lib/testing/fakes.h"
#include "lib/testing/replay_server.h"
#include "ollama/daemon_commands.h"

// Events, replies and a configuration pointed at a local server, for the daemon command tests, with the
// fakes they use.
namespace zelkor::ollama::testing_support {

using namespace std::chrono_literals;
using testing::Framing;
using testing::ReplayServer;
using testing::Reply;
using zelkor::testing::FakeEnv;
using zelkor::testing::invoke;

// The defaulted comparison lets whole event lists be compared at once; a missing data differs from
// an empty text.
struct Event {
  std::string kind;
  std::optional<std::string> data;
  bool operator==(const Event&) const = default;
};

// Keeps the order of emission and drops events of other requests. An event on another channel
// fails the calling test, whatever its id.
inline std::vector<Event> events_of(const FakeEnv& fake, const std::string& id) {
  std::vector<Event> out;
  for (const auto& event : fake.events.events()) {
    EXPECT_EQ(event.name, "ollama-event");
    if (event.payload.value("requestId", "") != id) continue;
    std::optional<std::string> data;
    if (event.payload.contains("data")) data = event.payload["data"].get<std::string>();
    out.push_back({event.payload["kind"].get<std::string>(), data});
  }
  return out;
}

inline Reply json_reply(std::string body, int status = 200) {
  return Reply{.status = status, .content_type = "application/json", .chunks = {std::move(body)}};
}

inline OllamaConfig config_for(const ReplayServer& server) {
  OllamaConfig config;
  config.default_base_url = server.origin();
  config.download_base = server.origin() + "/download";
  config.archive_name = "ollama-linux-amd64.tgz";
  // Short times keep the tests quick; a test that needs another limit changes its own copy.
  config.poll_interval_seconds = 1;
  config.poll_limit_seconds = 10;
  config.idle_timeout_seconds = 3;
  return config;
}

}  // namespace zelkor::ollama::testing_support
