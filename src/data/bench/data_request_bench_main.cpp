// Prints how fast data_request reads a 1 MiB and a 64 MiB (capped) response from a loopback server, beside
// curl fetching the same URLs in the same run. Run through bench/data_request_bench.sh.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "data/data_request.h"

namespace {

using zelkor::Json;

// Drops every event, so reporting costs the timed runs nothing beyond the call itself.
class NoEvents : public zelkor::EventSink {
 public:
  void emit(std::string_view, Json) override {}
};

// Answers every key with the same value, so the keychain is never read and its speed stays out of
// the figures.
class OneSecret : public zelkor::SecretReader {
 public:
  std::expected<std::optional<std::string>, std::string> read_secret_value(std::string_view) override {
    // Both response bodies are runs of one letter, so redaction finds nothing to replace in them.
    return std::optional<std::string>{"bench-token-value"};
  }
};

// Needs at least one value; main skips a case that has none. Seven values give index 3, the middle
// one; four give index 2, the upper of the two middle ones.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// curl's own total time for one fetch, in milliseconds (process start-up not counted).
double curl_ms(const std::string& url) {
  std::string command = "curl -s --noproxy '*' -o /dev/null -w '%{time_total}' '" + url + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[64] = {};
  // One byte stays unread, so the zeroed buffer still ends in a null for atof.
  std::size_t read = std::fread(buffer, 1, sizeof buffer - 1, pipe);
  // pclose waits for curl and gives its exit status, so it comes before the checks and runs on
  // failure too.
  int status = pclose(pipe);
  if (status != 0 || read == 0) return -1;
  return std::atof(buffer) * 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to one run.
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::size_t MIB = 1024 * 1024;
  // The handlers hold both strings by reference, so they must outlive the server.
  const std::string one_mib(MIB, 'a');
  const std::string sixty_four_mib(64 * MIB, 'b');

  httplib::Server server;
  server.Get("/1mib", [&](const httplib::Request&, httplib::Response& res) { res.set_content(one_mib, "text/plain"); });
  server.Get("/64mib",
             [&](const httplib::Request&, httplib::Response& res) { res.set_content(sixty_four_mib, "text/plain"); });
  // Binding comes before the thread starts because the URLs need the port.
  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "could not bind a loopback port\n");
    return 1;
  }
  std::thread listener([&] { server.listen_after_bind(); });
  // Waits at most 200 times 10 ms, 2 seconds in all.
  for (int i = 0; i < 200 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  NoEvents events;
  OneSecret secrets;
  zelkor::AppPaths paths;
  zelkor::CommandEnv env{events, secrets, paths};
  auto resolver = std::make_shared<zelkor::net::SystemResolver>();
  std::string base = "http://127.0.0.1:" + std::to_string(port);

  struct Case {
    const char* label;
    std::string path;
    std::uint64_t max_bytes;  // 0: the default limit
    std::size_t expected;
  };
  // The second case asks for far more than the cap: the host keeps at most 64 MiB.
  const std::vector<Case> cases = {{"1 MiB", "/1mib", 0, MIB}, {"64 MiB (capped)", "/64mib", 1ull << 40, 64 * MIB}};

  std::printf("data_request vs curl, loopback, median of %d runs\n", runs);
  std::printf("%-18s %14s %14s %12s %10s\n", "response", "data_request", "curl", "MiB/s (host)", "ratio");
  int failures = 0;
  for (const auto& c : cases) {
    std::vector<double> host_ms, curl_times;
    for (int run = 0; run < runs; ++run) {
      Json request = {{"url", base + c.path}, {"method", "GET"}, {"connectionBaseUrl", base}};
      if (c.max_bytes != 0) request["maxResponseBytes"] = c.max_bytes;
      Json args = {{"connectionId", "conn-bench"},
                   {"secretKeys", {"token"}},
                   {"auth", {{"mode", "bearer"}, {"secretKey", "token"}}},
                   {"request", request}};
      // The time covers the whole command: reading the secret, the transfer, redaction and
      // building the JSON.
      auto start = std::chrono::steady_clock::now();
      auto result = zelkor::data::run_data_request(args, env, resolver);
      auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (!result || (*result)["byteCount"].get<std::size_t>() != c.expected) {
        std::fprintf(
            stderr, "%s: unexpected result %s\n", c.label,
            result ? std::to_string((*result)["byteCount"].get<std::size_t>()).c_str() : result.error().dump().c_str());
        ++failures;
        // Runs already timed still give a median; a case that fails on its first run prints no
        // row.
        break;
      }
      host_ms.push_back(elapsed);
      curl_times.push_back(curl_ms(base + c.path));
    }
    if (host_ms.empty()) continue;
    double host = median(host_ms);
    double curl = median(curl_times);
    // For 64 MiB in 32 ms the rate is 64 / 0.032 = 2000 MiB/s; with curl at 16 ms the ratio is
    // 2.00x.
    double mib = double(c.expected) / double(MIB);
    std::printf("%-18s %11.1f ms %11.1f ms %12.0f %9.2fx\n", c.label, host, curl, mib / (host / 1000.0),
                curl > 0 ? host / curl : 0.0);
  }
  std::printf("ratio = data_request time / curl time (curl's own time_total)\n");
  // The listener returns only once the server stops, so a join before this would never end.
  server.stop();
  listener.join();
  return failures == 0 ? 0 : 1;
}
