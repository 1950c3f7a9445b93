// Lines per second through llm_proxy_stream from a local server, and the latency the proxy adds per line
// compared with reading the same server directly. Prints figures; asserts nothing.

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>

#include "lib/command_table.h"
#include "lib/dispatcher.h"
#include "llm/model_commands.h"
#include "lib/testing/replay_server.h"

using namespace zelkor;
using Clock = std::chrono::steady_clock;

namespace {

// The fractional result keeps parts of a microsecond, which matter when the two mean delays are
// subtracted.
double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// Stands in for the page: notes when each line event arrives.
// Paced lines carry the server's send time ("data: <ns>"); this gives the time from send to arrival.
double delay_us(std::string_view line, Clock::time_point arrival) {
  // The text after the 6 characters of the prefix is a tick count of this same steady clock, so
  // sender and receiver must share one clock and its tick unit. A line without the prefix gives
  // -1. Bulk lines hold JSON there, which atoll reads as 0, so their delays mean nothing; main
  // summarises the delays of paced runs only.
  auto at = line.find("data: ");
  if (at == std::string_view::npos) return -1;
  long long sent = std::atoll(std::string(line.substr(at + 6)).c_str());
  return micros(arrival - Clock::time_point(Clock::duration(sent)));
}

// Collects what the command emits while it runs; lines[i] and delays[i] describe the same line
// event.
class TimingSink : public EventSink {
 public:
  std::vector<Clock::time_point> lines;
  std::vector<double> delays;
  void emit(std::string_view, Json payload) override {
    // Events of other kinds must not count, or the line totals would no longer compare with those
    // of the direct read.
    if (payload["kind"] != "line") return;
    // Taken before the payload text is copied and parsed, so that work stays out of this line's
    // figure.
    auto now = Clock::now();
    lines.push_back(now);
    delays.push_back(delay_us(payload["data"].get<std::string>(), now));
  }
};

// Answers each lookup with success and no value, which is different from a failed read.
class NoSecrets : public SecretReader {
 public:
  std::expected<std::optional<std::string>, std::string> read_secret_value(std::string_view) override {
    return std::optional<std::string>{};
  }
};

// Overwritten by each through_proxy call, so a caller has to copy it before the next one.
std::vector<double> proxy_delays;

// Calls the handler on this thread and reads the sink as soon as it returns, so the figures rely
// on the lines having been emitted by then.
std::vector<Clock::time_point> through_proxy(const CommandTable& table, const std::string& url,
                                             Clock::time_point& start) {
  TimingSink sink;
  NoSecrets secrets;
  AppPaths paths;
  CommandEnv env{sink, secrets, paths};
  Json args = {{"requestId", "bench"},
               {"provider", "ollama"},
               {"url", url},
               {"headers", {{"Content-Type", "application/json"}}},
               {"body", "{}"}};
  auto checked = read_arguments(*table.find("llm_proxy_stream"), args);
  // The clock starts after the arguments are built and checked, leaving only the table lookup and
  // the handler inside the timed span.
  start = Clock::now();
  table.find("llm_proxy_stream")->handler(*checked, env);
  proxy_delays = sink.delays;
  return sink.lines;
}

// State that direct_write keeps between callbacks; buffer holds the start of a line whose end has
// not arrived yet.
struct Direct {
  std::vector<Clock::time_point> lines;
  std::vector<double> delays;
  std::string buffer;
};

// libcurl may hand over data cut anywhere, so only finished lines are timed. With "ab\n\ncd" in
// the buffer, "ab" is recorded, the blank line is skipped, at ends at 4 and "cd" stays for the
// next call. Returning anything but the full byte count would make libcurl abort the transfer.
size_t direct_write(char* data, size_t size, size_t count, void* user) {
  auto* direct = static_cast<Direct*>(user);
  direct->buffer.append(data, size * count);
  std::size_t at = 0, feed = 0;
  while ((feed = direct->buffer.find('\n', at)) != std::string::npos) {
    if (feed > at) {
      auto now = Clock::now();
      direct->lines.push_back(now);
      direct->delays.push_back(delay_us(std::string_view(direct->buffer).substr(at, feed - at), now));
    }
    at = feed + 1;
  }
  // One erase after the loop avoids moving the rest of the buffer once per line.
  direct->buffer.erase(0, at);
  return size * count;
}

// The counterpart of proxy_delays, replaced by each read_directly call.
std::vector<double> direct_delays;

// Posts the same "{}" body as the proxied run. The transfer blocks until it ends, so the callbacks
// can safely point at the local variable direct. Each call uses a new handle, so connecting is
// part of the time measured from start.
std::vector<Clock::time_point> read_directly(const std::string& url, Clock::time_point& start) {
  Direct direct;
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "{}");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, direct_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &direct);
  start = Clock::now();
  curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  direct_delays = direct.delays;
  return direct.lines;
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  testing::ReplayServer server;
  std::string line = "data: " + std::string(R"({"choices":[{"index":0,"delta":{"content":"token"}}]})") + "\n";

  // Throughput: 200,000 lines in 16 KiB chunks, as fast as the server can send.
  constexpr int BULK_LINES = 200000;
  std::string bulk;
  for (int i = 0; i < BULK_LINES; ++i) bulk += line;
  // A line is 60 bytes, so the whole is 12,000,000 bytes and a 16384-byte chunk ends 4 bytes into
  // its 274th line: both readers have to join split lines.
  server.serve("/bulk", testing::Reply{.chunks = testing::slices(bulk, 16384)});

  // Latency: one line per chunk, 1 ms apart, as a model sends tokens.
  constexpr int PACED_LINES = 1000;
  server.serve("/paced",
               testing::Reply{.chunks = std::vector<std::string>(PACED_LINES),
                                   .pause = std::chrono::milliseconds(1),
                                   .make_chunk = [](std::size_t) {
                                     // Stamped when the chunk is made, not when the reply is set
                                     // up; otherwise the pauses before it would count as delay.
                                     return "data: " + std::to_string(Clock::now().time_since_epoch().count()) + "\n";
                                   }});

  CommandTable table;
  llm::add_model_commands(table, llm::ModelCommandConfig{});

  // Each round runs both ways back to back, so they meet similar machine load. The time runs from
  // the start of the request to the last line, without the end of the transfer.
  for (int round = 0; round < 3; ++round) {
    Clock::time_point start;
    auto lines = through_proxy(table, server.origin() + "/bulk", start);
    double seconds = std::chrono::duration<double>(lines.back() - start).count();
    std::printf("throughput round %d: %zu lines in %.3f s = %.0f lines/s through llm_proxy_stream\n", round + 1,
                lines.size(), seconds, static_cast<double>(lines.size()) / seconds);
    Clock::time_point direct_start;
    auto direct = read_directly(server.origin() + "/bulk", direct_start);
    double direct_seconds = std::chrono::duration<double>(direct.back() - direct_start).count();
    std::printf("                    %zu lines in %.3f s = %.0f lines/s reading the server directly\n", direct.size(),
                direct_seconds, static_cast<double>(direct.size()) / direct_seconds);
  }

  // Takes its own copy because it sorts. With 3000 values the median is the one at index 1500 and
  // p95 the one at index 2850.
  auto summary = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    double mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    char text[160];
    std::snprintf(text, sizeof(text), "mean %.1f us, median %.1f us, p95 %.1f us over %zu lines", mean,
                  values[values.size() / 2], values[values.size() * 95 / 100], values.size());
    return std::pair{mean, std::string(text)};
  };
  // Delays of the three rounds are pooled before summarising, so the percentiles cover all paced
  // lines instead of averaging per-round figures.
  std::vector<double> proxied_all, direct_all;
  for (int round = 0; round < 3; ++round) {
    Clock::time_point start;
    through_proxy(table, server.origin() + "/paced", start);
    proxied_all.insert(proxied_all.end(), proxy_delays.begin(), proxy_delays.end());
    read_directly(server.origin() + "/paced", start);
    direct_all.insert(direct_all.end(), direct_delays.begin(), direct_delays.end());
  }
  auto [proxy_mean, proxy_text] = summary(proxied_all);
  auto [direct_mean, direct_text] = summary(direct_all);
  std::printf("send-to-arrival, through llm_proxy_stream to the event sink: %s\n", proxy_text.c_str());
  std::printf("send-to-arrival, reading the server directly:               %s\n", direct_text.c_str());
  std::printf("added latency per line (mean difference): %.1f us\n", proxy_mean - direct_mean);
  return 0;
}
