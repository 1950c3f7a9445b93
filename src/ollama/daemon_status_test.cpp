/*
 * Checks ollama_status against local servers that answer fully, partly or not at all, and
 * disk_free against the real file system. The status cases compare the whole JSON answer, so a
 * field that should be left out counts as much as a wrong value.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "ollama/daemon_test_support.h"

namespace zelkor::ollama {
namespace {

using namespace testing_support;

TEST(OllamaStatus, RunningVersionAndModels) {
  // Three servers stand for three states of a daemon: a complete answer, a version reply without
  // "version", and a model entry without "name".
  ReplayServer daemon, no_version, broken_tags;
  daemon.serve("/api/version", json_reply(R"({"version":"0.6.2"})"));
  daemon.serve("/api/tags",
               json_reply(R"({"models":[{"name":"qwen2.5:7b","size":4683087332},{"name":"llama3.2:1b"}]})", 500));
  no_version.serve("/api/version", json_reply(R"({"build":"x"})"));
  broken_tags.serve("/api/version", json_reply(R"({"version":"0.6.2"})"));
  broken_tags.serve("/api/tags", json_reply(R"({"models":[{"size":1}]})"));
  // No daemon answers at this address, which must still resolve with running set to false.
  std::string refused = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  struct Case {
    std::string base;
    Json expected;
  };
  const std::vector<Case> cases = {
      // The tags answer's status is not looked at; the daemon's order is kept.
      {daemon.origin(), {{"running", true}, {"version", "0.6.2"}, {"models", {"qwen2.5:7b", "llama3.2:1b"}}}},
      {no_version.origin(), {{"running", false}, {"models", Json::array()}}},
      {broken_tags.origin(), {{"running", true}, {"version", "0.6.2"}, {"models", Json::array()}}},
      {refused, {{"running", false}, {"models", Json::array()}}},
  };
  CommandTable table;
  add_ollama_commands(table, config_for(daemon));
  FakeEnv fake;
  for (const auto& c : cases) {
    auto result = invoke(table, "ollama_status", {{"baseUrl", c.base}}, fake.env);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, c.expected) << c.base;
  }
  // Without a base URL the configured default address is asked.
  auto fallback = invoke(table, "ollama_status", Json::object(), fake.env);
  EXPECT_EQ((*fallback)["running"], true);
}

TEST(OllamaDiskFree, MeasuresTheDiskOfTheModelStore) {
  zelkor::testing::TempDir dir;
  OllamaConfig config;
  // None of these three levels exists, so the search climbs from "there" past "yet" and "not" to
  // the temporary folder.
  config.model_store = dir.path() / "not" / "yet" / "there";
  CommandTable table;
  add_ollama_commands(table, config);
  FakeEnv fake;
  auto result = invoke(table, "disk_free", Json::object(), fake.env);
  ASSERT_TRUE(result) << result.error();
  // Like the command, the available figure leaves out space reserved for privileged users, so the
  // two can be compared.
  auto space = std::filesystem::space(dir.path());
  EXPECT_GT(result->get<std::uint64_t>(), 0u);
  // Other writers may change the figure a little between the two reads.
  EXPECT_NEAR(static_cast<double>(result->get<std::uint64_t>()), static_cast<double>(space.available),
              64.0 * 1024 * 1024);
}

}  // namespace
}  // namespace zelkor::ollama
