/*
 * Drives the event batch and the UI queue on one thread, with the test in the role of both the
 * page and the UI loop. The batch tests compare exact script text. The queue scenarios are lists
 * of steps: each post or finish is checked for whether it asks for a drain, and a log of scripts
 * and tasks in the order they come out must match the expected one. The evaluate callback only
 * records, so a script stays in flight until a Finish step reports it.
 */
#include "lib/ui_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelkor {
namespace {

TEST(EventBatch, WritesOneCallWithEachRunOfANameAndItsPayloadsInOrder) {
  EventBatch batch;
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(batch.take(), "");
  // Four events give three runs. The second has the name of the first and joins its payload array;
  // the last has that name again but follows another one, so it opens a new run, since joining the
  // first would put it ahead of an earlier event.
  batch.add(PageEvent::of("llm-stream-event", Json{{"requestId", "r-1"}, {"kind", "line"}, {"data", "say \"hi\"\n"}}));
  batch.add(PageEvent::of("llm-stream-event", Json{{"requestId", "r-1"}, {"kind", "done"}}));
  batch.add(PageEvent::of("odd \"name\"", Json{{"kind", "done"}}));
  batch.add(PageEvent::of("llm-stream-event", Json(nullptr)));
  EXPECT_FALSE(batch.empty());
  EXPECT_EQ(batch.take(),
            R"(window.__ZELKOR_IPC_EMIT__(['llm-stream-event',[{'requestId':'r-1','kind':'line','data':'say "hi"\n'},)"
            R"({'requestId':'r-1','kind':'done'}],'odd "name"',[{'kind':'done'}],'llm-stream-event',[null]]);)");
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(batch.take(), "");
  // A batch taken starts again with its first name.
  batch.add(PageEvent::of("llm-stream-event", Json(1)));
  EXPECT_EQ(batch.take(), R"(window.__ZELKOR_IPC_EMIT__(['llm-stream-event',[1]]);)");
}

TEST(EventBatch, ReplacesBytesThatAreNotUtf8) {
  // The name and the payload each get U+FFFD for their bad byte. A string with a replaced byte is
  // expected in double quotes, while the key next to it keeps single quotes.
  const auto event = PageEvent::of("e\xfe", Json{{"data", std::string("a\xff")}});
  EXPECT_EQ(event.name(), "\"e\xEF\xBF\xBD\"");
  EXPECT_EQ(event.payload(), "{'data':\"a\xEF\xBF\xBD\"}");
}

// One step of a scenario: post an event or a task (named by `name`), drain, or report the script in flight done.
struct Step {
  enum Kind { Event, Task, Drain, Finish } kind;
  // Unused by Drain and Finish; a Finish row that expects a drain writes "" here to reach
  // `asks_drain`, the next member.
  std::string name = {};
  // For Post steps: whether a drain must be arranged; for Finish: the same after the page ran the script.
  bool asks_drain = false;
};

struct Scenario {
  std::string label;
  std::size_t max_script_bytes;
  std::vector<Step> steps;
  // What reached the page and ran, in order: "task <name>" or "script <names of its events>".
  std::vector<std::string> log;
  std::size_t scripts_in_flight = 1;
};

class UiQueueOrder : public testing::TestWithParam<Scenario> {};

TEST_P(UiQueueOrder, DeliversInPostedOrder) {
  const Scenario& scenario = GetParam();
  UiQueue queue(scenario.max_script_bytes, scenario.scripts_in_flight);
  std::vector<std::string> log;
  const UiQueue::Evaluate evaluate = [&](std::string script) {
    // Events here have the payload 0 and each a name of its own, so the script is 'name',[0],... ; the log keeps
    // the names.
    std::string names;
    // `at` is an opening quote; the inner search finds its closing quote and the outer one the
    // next opening quote, so `'b',[0],'c',[0]` yields `b`, then `c`. Step names must hold no quote
    // and no space: a space in the joined names marks a script of several events for the bound
    // check.
    for (std::size_t at = script.find('\''); at != std::string::npos;
         at = script.find('\'', script.find('\'', at + 1) + 1)) {
      std::size_t end = script.find('\'', at + 1);
      names += (names.empty() ? "" : " ") + script.substr(at + 1, end - at - 1);
    }
    // A script stays within the bound unless one event alone is over it.
    if (names.find(' ') != std::string::npos) EXPECT_LE(script.size(), scenario.max_script_bytes) << names;
    log.push_back("script " + names);
  };
  for (const Step& step : scenario.steps) {
    switch (step.kind) {
      case Step::Event: EXPECT_EQ(queue.post(PageEvent::of(step.name, 0)), step.asks_drain) << step.name; break;
      case Step::Task:
        // The task runs in a later Drain step, so it takes its own copy of the name; the log is
        // shared by reference.
        EXPECT_EQ(queue.post([&log, name = step.name] { log.push_back("task " + name); }), step.asks_drain)
            << step.name;
        break;
      case Step::Drain: queue.drain(evaluate); break;
      case Step::Finish: EXPECT_EQ(queue.finished(), step.asks_drain); break;
    }
  }
  EXPECT_EQ(log, scenario.log);
}

// The fixed text of a script takes 32 bytes, so a bound of 24 gives each event a script of its
// own. With the bound of 50, one event with a one-letter name makes 38 bytes, a second name adds 8
// for 46, and a third would make 54, so `d` starts a new batch. The last scenario also reports a
// finish with no script in flight, which leaves the count at zero. Labels become test names, so
// they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, UiQueueOrder,
    testing::Values(
        Scenario{"events_around_a_task_keep_their_place",
                 1 << 20,
                 {{Step::Event, "a", true},
                  {Step::Event, "b"},
                  {Step::Task, "reply"},
                  {Step::Event, "c"},
                  {Step::Drain},
                  {Step::Finish, "", true},
                  {Step::Drain},
                  {Step::Finish}},
                 {"script a b", "task reply", "script c"}},
        Scenario{"events_wait_for_the_script_in_flight_and_gather",
                 1 << 20,
                 {{Step::Event, "a", true},
                  {Step::Drain},
                  {Step::Event, "b"},
                  {Step::Event, "c"},
                  {Step::Drain},
                  {Step::Event, "d"},
                  {Step::Finish, "", true},
                  {Step::Drain},
                  {Step::Finish}},
                 {"script a", "script b c d"}},
        Scenario{"a_task_behind_waiting_events_waits_too",
                 1 << 20,
                 {{Step::Event, "a", true},
                  {Step::Drain},
                  {Step::Event, "b"},
                  {Step::Task, "reply"},
                  {Step::Drain},
                  {Step::Finish, "", true},
                  {Step::Drain}},
                 {"script a", "script b", "task reply"}},
        Scenario{
            "tasks_ahead_of_events_run_while_a_script_is_in_flight",
            1 << 20,
            {{Step::Event, "a", true}, {Step::Drain}, {Step::Task, "reply", true}, {Step::Event, "b"}, {Step::Drain}},
            {"script a", "task reply"}},
        Scenario{"a_batch_over_the_bound_is_split",
                 24,
                 {{Step::Event, "first", true},
                  {Step::Event, "second"},
                  {Step::Task, "reply"},
                  {Step::Drain},
                  {Step::Finish, "", true},
                  {Step::Drain},
                  {Step::Finish}},
                 {"script first", "script second", "task reply"}},
        Scenario{"with_two_in_flight_the_second_goes_at_once_and_the_rest_gathers",
                 1 << 20,
                 {{Step::Event, "a", true},
                  {Step::Drain},
                  {Step::Event, "b", true},
                  {Step::Drain},
                  {Step::Event, "c"},
                  {Step::Task, "reply"},
                  {Step::Event, "d"},
                  {Step::Drain},
                  {Step::Finish, "", true},
                  {Step::Event, "e"},
                  {Step::Drain},
                  {Step::Finish, "", true},
                  {Step::Drain},
                  {Step::Finish},
                  {Step::Finish}},
                 {"script a", "script b", "script c", "task reply", "script d e"},
                 2},
        Scenario{"events_posted_while_a_batch_waits_join_it_up_to_the_bound",
                 50,
                 {{Step::Event, "a", true},
                  {Step::Drain},
                  {Step::Event, "b"},
                  {Step::Event, "c"},
                  {Step::Event, "d"},
                  {Step::Finish, "", true},
                  {Step::Drain},
                  {Step::Finish, "", true},
                  {Step::Drain},
                  {Step::Finish}},
                 {"script a", "script b c", "script d"}},
        Scenario{"nothing_waiting_asks_for_no_drain",
                 1 << 20,
                 {{Step::Task, "one", true}, {Step::Task, "two"}, {Step::Finish}, {Step::Drain}, {Step::Finish}},
                 {"task one", "task two"}}),
    [](const testing::TestParamInfo<Scenario>& info) { return info.param.label; });

TEST(UiQueue, ServesWhatATaskPostsInTheNextDrain) {
  UiQueue queue(1 << 20);
  std::vector<std::string> log;
  // The inner post runs while `drain` is still on the stack: it can lock the queue because `drain`
  // releases the mutex around each task, and it returns true because `drain` clears the scheduled
  // flag before it runs anything.
  queue.post([&] {
    log.push_back("first");
    EXPECT_TRUE(queue.post([&] { log.push_back("posted by first"); }));
  });
  // `drain` counts its items on entry, here 1, so the task posted meanwhile stays queued; a task
  // that keeps posting can't hold the UI thread in one drain.
  queue.drain([](std::string) {});
  EXPECT_EQ(log, std::vector<std::string>{"first"});
  queue.drain([](std::string) {});
  EXPECT_EQ(log, (std::vector<std::string>{"first", "posted by first"}));
}

}  // namespace
}  // namespace zelkor
