/*
 * Runs run_transfer against a replay server, and once against a closed port, and checks the
 * outcome, the status and what reached the handler. Tests that look at the response build a Seen,
 * let recording() fill it and read it after run_transfer has returned, so the record needs no
 * lock. The cancel test runs the transfer on a second thread, because run_transfer blocks the one
 * it is called on.
 */
#include "lib/curl_stream.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "lib/testing/replay_server.h"

namespace zelkor::net {
namespace {

using namespace std::chrono_literals;
using testing::Framing;
using testing::ReplayServer;
using testing::Reply;

// What a transfer handed to its handler.
struct Seen {
  // A list rather than one status, so that a second on_head call would show up.
  std::vector<long> heads;
  // Starts at -2 because -1 is a real answer, a body without an announced length.
  long long length = -2;
  std::string body;
};

// The callbacks keep a reference to `seen`, which must outlive the handler.
TransferHandler recording(Seen& seen) {
  TransferHandler handler;
  handler.on_head = [&seen](long status, long long length) {
    seen.heads.push_back(status);
    seen.length = length;
  };
  handler.on_body = [&seen](std::string_view chunk) {
    seen.body.append(chunk);
    return true;
  };
  return handler;
}

TEST(RunTransfer, HandsOverHeadAndBodyOnceForEachFraming) {
  struct Case {
    Framing framing;
    long long length;
  };
  // Only the Content-Length reply announces its size, 5 + 1 + 5 = 11 bytes; the other two framings
  // must report -1.
  for (const auto& c :
       {Case{Framing::Chunked, -1}, Case{Framing::ContentLength, 11}, Case{Framing::CloseDelimited, -1}}) {
    ReplayServer server;
    server.serve("/stream", Reply{.status = 201, .chunks = {"hello", " ", "world"}, .framing = c.framing});
    Seen seen;
    auto handler = recording(seen);
    TransferRequest request{
        .method = "POST", .url = server.origin() + "/stream", .headers = {{"X-Probe", "1"}}, .body = "{}"};
    auto result = run_transfer(request, handler, nullptr);
    EXPECT_EQ(result.outcome, TransferOutcome::Completed) << result.error;
    EXPECT_EQ(result.status, 201);
    EXPECT_EQ(seen.heads, std::vector<long>{201});
    EXPECT_EQ(seen.length, c.length);
    EXPECT_EQ(seen.body, "hello world");
    // Fatal on a mismatch, since front() below needs an element.
    ASSERT_EQ(server.seen().size(), 1u);
    auto sent = server.seen().front();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.body, "{}");
    EXPECT_EQ(sent.header("x-probe"), "1");
    // The caller decides the headers: curl adds no Content-Type or Expect of its own.
    EXPECT_EQ(sent.header("content-type"), "");
    EXPECT_EQ(sent.header("expect"), "");
  }
}

// The redirect carries a body of its own. Unfollowed, it is the final response, so 302 and "moved"
// are handed over; followed, neither may reach the handler.
TEST(RunTransfer, FollowsRedirectsOnlyWhenAsked) {
  ReplayServer server;
  server.serve(
      "/old",
      Reply{.status = 302, .content_type = "text/plain", .chunks = {"moved"}, .headers = {{"Location", "/new"}}});
  server.serve("/new", Reply{.status = 200, .content_type = "text/plain", .chunks = {"here"}});
  for (bool follow : {false, true}) {
    Seen seen;
    auto handler = recording(seen);
    TransferRequest request{.url = server.origin() + "/old", .follow_redirects = follow};
    auto result = run_transfer(request, handler, nullptr);
    EXPECT_EQ(result.outcome, TransferOutcome::Completed) << result.error;
    EXPECT_EQ(result.status, follow ? 200 : 302);
    EXPECT_EQ(seen.heads, std::vector<long>{follow ? 200L : 302L}) << "one head, the final one";
    EXPECT_EQ(seen.body, follow ? "here" : "moved");
  }
}

TEST(RunTransfer, NoServerIsASendFailure) {
  Seen seen;
  auto handler = recording(seen);
  TransferRequest request{.url = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/"};
  auto result = run_transfer(request, handler, nullptr);
  EXPECT_EQ(result.outcome, TransferOutcome::SendFailed);
  EXPECT_FALSE(result.error.empty());
  EXPECT_TRUE(seen.heads.empty());
}

TEST(RunTransfer, SilenceEndsTheTransferBeforeAndAfterTheHead) {
  struct Case {
    Reply reply;
    TransferOutcome outcome;
  };
  // With a limit of 1 second, the head held back for 3 seconds fails the send, while the stall
  // after "first" comes behind the head and fails the read.
  const Case cases[] = {
      {Reply{.chunks = {"late"}, .head_delay = 3s}, TransferOutcome::SendFailed},
      {Reply{.chunks = {"first", "never"}, .stall_after = 1}, TransferOutcome::ReadFailed},
  };
  for (const auto& c : cases) {
    ReplayServer server;
    server.serve("/quiet", c.reply);
    Seen seen;
    auto handler = recording(seen);
    TransferRequest request{.url = server.origin() + "/quiet", .idle_timeout_seconds = 1};
    auto result = run_transfer(request, handler, nullptr);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.error, "no data from the server for 1 seconds");
    server.release();
  }
}

TEST(RunTransfer, StopsWhenTheHandlerSaysSo) {
  ReplayServer server;
  server.serve("/long", Reply{.chunks = {"one", "two", "three"}});
  TransferHandler refusing;
  // The other two callbacks stay unset, so run_transfer also has to work without them.
  refusing.on_body = [](std::string_view) { return false; };
  auto result = run_transfer(TransferRequest{.url = server.origin() + "/long"}, refusing, nullptr);
  EXPECT_EQ(result.outcome, TransferOutcome::Stopped);
}

TEST(RunTransfer, ACancelWakesAWaitingTransfer) {
  ReplayServer server;
  server.serve("/long", Reply{.chunks = {"one", "two"}, .stall_after = 1});
  CancelSignal cancel;
  Seen seen;
  auto handler = recording(seen);
  handler.should_stop = [&] { return cancel.cancelled(); };
  // The long idle limit and the stalled server leave only the cancel to end the wait.
  TransferRequest request{.url = server.origin() + "/long", .idle_timeout_seconds = 60};
  // Declared after everything the lambda refers to: the future of std::async waits for its thread
  // when destroyed, so an early exit from the test leaves no dangling reference.
  auto running = std::async(std::launch::async, [&] { return run_transfer(request, handler, &cancel); });
  ASSERT_TRUE(server.wait_for_request());
  // Gives the transfer time to take in "one" and go back to waiting; a cancel before that could
  // leave the body empty.
  std::this_thread::sleep_for(200ms);
  cancel.cancel();
  // Five seconds is far below the idle limit of 60, so an end in time comes from the cancel.
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(running.get().outcome, TransferOutcome::Stopped);
  EXPECT_EQ(seen.body, "one");
  server.release();
}

TEST(ReasonPhrase, StandardCodesOnly) {
  EXPECT_EQ(reason_phrase(200), "OK");
  EXPECT_EQ(reason_phrase(401), "Unauthorized");
  EXPECT_EQ(reason_phrase(429), "Too Many Requests");
  EXPECT_EQ(reason_phrase(599), "");
}

}  // namespace
}  // namespace zelkor::net
