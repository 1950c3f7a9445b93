/*
 * Checks the bounded lookup against a fake resolver with a chosen delay, and the system resolver
 * against names that need no outside server. The fake makes both outcomes repeatable: no delay
 * shows how answers and errors are passed on, while a delay far beyond the deadline forces the
 * timeout.
 */
#include "lib/host_resolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace zelkor::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Answers after a delay: "known.test" has two addresses, every other name is unknown.
class SlowResolver : public HostResolver {
 public:
  explicit SlowResolver(std::chrono::milliseconds delay) : m_delay(delay) {}
  std::expected<std::vector<std::string>, std::string> lookup(const std::string& host) override {
    // Sleeps before looking at the name, so known and unknown hosts are equally late.
    std::this_thread::sleep_for(m_delay);
    if (host == "known.test") return std::vector<std::string>{"192.0.2.1", "2001:db8::1"};
    return std::unexpected(std::string("Name or service not known"));
  }

 private:
  std::chrono::milliseconds m_delay;
};

TEST(ResolveBefore, GivesTheAnswerOrTheReasonInTime) {
  auto resolver = std::make_shared<SlowResolver>(0ms);
  auto found = resolve_before(resolver, "known.test", Clock::now() + 2s);
  ASSERT_TRUE(found.has_value()) << found.error().reason;
  // Compares the order too: the addresses must arrive just as the resolver listed them.
  EXPECT_EQ(*found, (std::vector<std::string>{"192.0.2.1", "2001:db8::1"}));

  auto unknown = resolve_before(resolver, "unknown.test", Clock::now() + 2s);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().failure, LookupFailure::NotFound);
  EXPECT_EQ(unknown.error().reason, "Name or service not known");
}

TEST(ResolveBefore, StopsWaitingAtTheDeadline) {
  // Read once, so the deadline and the elapsed time below count from the same moment.
  auto started = Clock::now();
  // The lookup thread keeps the resolver alive after this scope is gone.
  auto late = resolve_before(std::make_shared<SlowResolver>(1500ms), "known.test", started + 100ms);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().failure, LookupFailure::TimedOut);
  EXPECT_EQ(late.error().reason, "the name lookup timed out");
  // The limit lies between the 100 ms deadline and the 1500 ms lookup: a call that waited for the
  // lookup to end would fail here, while a slow machine still has 900 ms to spare.
  EXPECT_LT(Clock::now() - started, 1000ms);
}

TEST(SystemResolver, NumericNamesAndLocalhostResolveWithoutTheNetwork) {
  SystemResolver resolver;
  auto numeric = resolver.lookup("127.0.0.1");
  ASSERT_TRUE(numeric.has_value()) << numeric.error();
  EXPECT_EQ(*numeric, std::vector<std::string>{"127.0.0.1"}) << "each address once, whatever the socket types";

  auto local = resolver.lookup("localhost");
  ASSERT_TRUE(local.has_value()) << local.error();
  // Either loopback address will do, as the system's configuration decides whether localhost maps
  // to IPv4, IPv6 or both.
  EXPECT_TRUE(std::find(local->begin(), local->end(), "127.0.0.1") != local->end() ||
              std::find(local->begin(), local->end(), "::1") != local->end());

  EXPECT_FALSE(resolver.lookup("no such name.invalid").has_value());
}

}  // namespace
}  // namespace zelkor::net
