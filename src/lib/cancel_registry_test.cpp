/*
 * Checks on a single thread which signals get cancelled and which ids stay listed, above all when
 * an id is used twice.
 */
#include "lib/cancel_registry.h"

#include <gtest/gtest.h>

namespace zelkor::net {
namespace {

TEST(CancelRegistry, CancelStopsOnlyTheSignalOfThatIdAndUnlistsIt) {
  CancelRegistry registry;
  auto first = registry.open("a");
  auto second = registry.open("b");
  EXPECT_EQ(registry.size(), 2u);

  registry.cancel("a");
  EXPECT_TRUE(first->cancelled());
  EXPECT_FALSE(second->cancelled());
  EXPECT_EQ(registry.size(), 1u);

  // Cancelling an id that is not listed must change nothing, so the signal of "b" and the count
  // stay as they were.
  registry.cancel("a");        // already gone
  registry.cancel("unknown");  // never listed
  EXPECT_FALSE(second->cancelled());
  EXPECT_EQ(registry.size(), 1u);
}

TEST(CancelRegistry, AReusedIdBelongsToTheLaterTransfer) {
  CancelRegistry registry;
  auto earlier = registry.open("id");
  auto later = registry.open("id");
  EXPECT_EQ(registry.size(), 1u);

  // close compares the signal as well as the id, so this call finds the later one and leaves it
  // listed.
  registry.close("id", earlier);  // the earlier transfer ends after the later one started
  EXPECT_EQ(registry.size(), 1u);
  registry.cancel("id");
  EXPECT_TRUE(later->cancelled());
  // Being replaced by a second open unlists a signal without cancelling it.
  EXPECT_FALSE(earlier->cancelled());

  auto again = registry.open("id");
  registry.close("id", again);
  EXPECT_EQ(registry.size(), 0u);
  EXPECT_FALSE(again->cancelled()) << "closing is not cancelling";
}

TEST(CancelRegistry, CancelAllStopsAndUnlistsEverySignal) {
  CancelRegistry registry;
  auto a = registry.open("a");
  auto b = registry.open("b");
  registry.cancel_all();
  EXPECT_TRUE(a->cancelled());
  EXPECT_TRUE(b->cancelled());
  EXPECT_EQ(registry.size(), 0u);
}

}  // namespace
}  // namespace zelkor::net
