/*
 * Tests the pull from both sides: progress_text on single lines, and the ollama_pull command
 * against a local server that plays the daemon. The server's replies are recorded streams, failed
 * statuses, a cut connection, an endless line and a stall, and the tests compare the resulting
 * events with the command's result. After each fixture test the registry of active pulls must be
 * empty, whichever way the pull ended.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "ollama/daemon_test_support.h"

namespace zelkor::ollama {
namespace {

using namespace testing_support;

TEST(OllamaProgress, LinesBecomeTexts) {
  // The second value is the text of the event, and nullopt stands for a line that gives none.
  // Percentages are cut, not rounded (2 of 3 is 66%), a missing status leaves the space before the
  // number, and a wrongly typed field drops the line.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"status":"downloading","completed":50,"total":200})", "downloading 25%"},
      {R"({"status":"downloading","completed":1,"total":3})", "downloading 33%"},
      {R"({"status":"downloading","completed":2,"total":3})", "downloading 66%"},
      {R"({"status":"pulling x","total":0,"completed":0})", "pulling x"},
      {R"({"status":"pulling x","total":1482})", "pulling x"},
      {R"({"completed":5,"total":10})", " 50%"},
      {R"({"digest":"sha256:ab"})", ""},
      {R"({"status":"success","extra":[1,2]})", "success"},
      {R"({"status":7})", std::nullopt},
      {R"({"status":"x","total":-1})", std::nullopt},
      {"not json", std::nullopt},
      {"[1]", std::nullopt},
  };
  for (const auto& [line, text] : cases) EXPECT_EQ(progress_text(line), text) << line;
}

class OllamaPullTest : public ::testing::Test {
 protected:
  ReplayServer daemon;
  FakeEnv fake;
  CommandTable table;
  void SetUp() override { add_ollama_commands(table, config_for(daemon)); }
  // Runs after success, failure and cancel alike, so an ending that forgets to close its registry
  // entry fails here.
  void TearDown() override { EXPECT_EQ(active_pull_count(), 0u); }
  // The arguments name the base URL explicitly; tests that need another server overwrite it.
  Json pull(const std::string& id) {
    return {{"requestId", id}, {"model", "qwen2.5:7b"}, {"baseUrl", daemon.origin()}};
  }
};

TEST_F(OllamaPullTest, RecordedProgressArrivesInOrder) {
  std::ifstream in(testing::stream_fixture_dir() / "ollama-pull.ndjson", std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Slices of 7 bytes are shorter than a progress line, so lines arrive in pieces and have to be
  // put together again.
  daemon.serve("/api/pull", Reply{.content_type = "application/x-ndjson", .chunks = testing::slices(body, 7)});
  auto result = invoke(table, "ollama_pull", pull("p1"), fake.env);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->is_null());
  // The body is compared as exact text, so a change in its fields or spacing shows up.
  EXPECT_EQ(daemon.seen().at(0).body, R"({"name":"qwen2.5:7b"})");
  std::vector<Event> expected;
  for (const char* text : {"pulling manifest", "pulling 2bada8a74506", "pulling 2bada8a74506 25%",
                           "pulling 2bada8a74506 66%", "pulling 2bada8a74506 100%", "pulling eb4402837c78",
                           "pulling eb4402837c78 100%", "verifying sha256 digest", "writing manifest", "success"}) {
    expected.push_back({"progress", text});
  }
  expected.push_back({"done", std::nullopt});
  EXPECT_EQ(events_of(fake, "p1"), expected);
}

// Goes through the failures in turn: an error line from the daemon, a failed status, a refused
// connection and a connection cut in mid-line. Each uses its own request id, so its events can be
// told apart in the shared fake.
TEST_F(OllamaPullTest, FailuresEndWithOneErrorAndTheSameRejection) {
  std::ifstream in(testing::stream_fixture_dir() / "ollama-pull-error.ndjson", std::ios::binary);
  std::string unknown_model((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  daemon.serve("/api/pull", Reply{.content_type = "application/x-ndjson", .chunks = {unknown_model}});
  // A daemon that reports a failed pull must not end as a finished one.
  auto result = invoke(table, "ollama_pull", pull("unknown"), fake.env);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Pull failed: pull model manifest: file does not exist");
  // The event holds the daemon's bare text, while the rejection puts "Pull failed: " in front. No
  // done event may follow.
  EXPECT_EQ(events_of(fake, "unknown"), (std::vector<Event>{{"progress", "pulling manifest"},
                                                            {"error", "pull model manifest: file does not exist"}}));

  ReplayServer missing;
  missing.serve("/api/pull", json_reply("{}", 404));
  Json args = pull("404");
  args["baseUrl"] = missing.origin();
  EXPECT_EQ(invoke(table, "ollama_pull", args, fake.env).error(), "Pull failed: HTTP 404 Not Found");
  EXPECT_EQ(events_of(fake, "404"), (std::vector<Event>{{"error", "HTTP 404 Not Found"}}));

  args = pull("refused");
  args["baseUrl"] = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  auto refused = invoke(table, "ollama_pull", args, fake.env);
  ASSERT_FALSE(refused);
  // The end of this text comes from the transfer, so the test checks the prefix and then that
  // event and rejection agree.
  std::string text = refused.error().get<std::string>();
  EXPECT_TRUE(text.starts_with("Pull request failed: ")) << text;
  EXPECT_EQ(events_of(fake, "refused"), (std::vector<Event>{{"error", text}}));

  // The answer starts well and breaks off inside its second line, so the failure belongs to
  // reading the stream and not to sending the request.
  ReplayServer cut;
  cut.serve(
      "/api/pull",
      Reply{.chunks = {"{\"status\":\"pulling manifest\"}\n", "{\"sta"}, .stall_after = 2, .cut_after_stall = true});
  cut.release();
  args = pull("cut");
  args["baseUrl"] = cut.origin();
  auto broken = invoke(table, "ollama_pull", args, fake.env);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().get<std::string>().starts_with("Stream error: ")) << broken.error();
}

// A base URL that serves something else than the daemon (a large file without line feeds) must not fill memory.
TEST_F(OllamaPullTest, AProgressLineThatNeverEndsIsCutOff) {
  const std::size_t mib = 1024 * 1024;
  // Eight chunks of 1 MiB without a line feed. The first fills the allowance exactly, which is
  // still accepted, and the bytes after it go over the limit and end the pull.
  daemon.serve("/api/pull", Reply{.chunks = std::vector<std::string>(8),
                                  .make_chunk = [mib](std::size_t) { return std::string(mib, 'x'); }});
  auto result = invoke(table, "ollama_pull", pull("endless"), fake.env);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Stream error: a progress line is longer than 1 MiB");
  // No line was ever completed, so no progress event comes before the error.
  EXPECT_EQ(events_of(fake, "endless"),
            (std::vector<Event>{{"error", "Stream error: a progress line is longer than 1 MiB"}}));
}

TEST_F(OllamaPullTest, CancelCutsOffAStalledDaemon) {
  daemon.serve("/api/pull",
               Reply{.chunks = {"{\"status\":\"pulling manifest\"}\n", "{\"status\":\"late\"}\n"}, .stall_after = 1});
  // The command blocks until the pull ends, so it runs on a second thread while this one cancels
  // it.
  auto running = std::async(std::launch::async, [&] { return invoke(table, "ollama_pull", pull("c"), fake.env); });
  // The first event proves that the pull is registered and streaming. Cancelling earlier could
  // miss it, because the id might not be in the registry yet.
  ASSERT_TRUE(fake.events.wait_for([](const auto& events) { return !events.empty(); }, 5s));
  ASSERT_TRUE(invoke(table, "ollama_cancel_pull", {{"requestId", "c"}}, fake.env));
  // The daemon stays silent for 10 s and the idle limit is 3 s: only the cancel ends it this soon.
  ASSERT_EQ(running.wait_for(2s), std::future_status::ready);
  auto result = running.get();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->is_null());
  // The "late" line must not show up, and a cancelled pull still ends with done.
  EXPECT_EQ(events_of(fake, "c"),
            (std::vector<Event>{{"progress", "pulling manifest"}, {"progress", "Cancelled."}, {"done", std::nullopt}}));
  // Cancelling an id that is not running is no error.
  EXPECT_TRUE(invoke(table, "ollama_cancel_pull", {{"requestId", "unknown"}}, fake.env)->is_null());
  daemon.release();
}

}  // namespace
}  // namespace zelkor::ollama
