/*
 * Tests the way of a command from the page's JSON text to its one reply. The first tests call
 * read_arguments and read_command_message directly and compare whole error sentences. The
 * Dispatcher tests register small handlers in a table, dispatch by name on a ThreadExecutor and
 * collect the answers through promises or by draining the executor, since handlers and replies run
 * on other threads. They pin down which commands may overtake each other, which thread lets go of
 * the reply, and that failures arrive as answers.
 */
#include "lib/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "lib/testing/fakes.h"

namespace zelkor {
namespace {

using namespace std::chrono_literals;

// One command that declares each argument kind mismatch() knows, four required and four optional.
// Its handler returns the arguments it was given. The order counts, because read_arguments reports
// the first bad one.
CommandTable sample_table() {
  CommandTable table;
  table.add({"echo_args",
             Execution::Sync,
             {{"path", ArgKind::String},
              {"presetId", ArgKind::OptionalString},
              {"args", ArgKind::StringList},
              {"headers", ArgKind::StringMap},
              {"maxBytes", ArgKind::OptionalU64},
              {"preferredPort", ArgKind::OptionalU16},
              {"request", ArgKind::Object},
              {"auth", ArgKind::OptionalObject}},
             [](const Json& args, CommandEnv&) -> CommandResult { return args; }});
  return table;
}

// The smallest arguments that pass: the four required ones and nothing else. In the JSON library's
// brace notation {"a", "b"} is a list, while {{"k", "v"}} is an object, because each of its items
// is a pair that starts with a string.
Json good_args() {
  return Json{{"path", "/tmp/x"}, {"args", {"a", "b"}}, {"headers", {{"k", "v"}}}, {"request", Json::object()}};
}

TEST(ReadArguments, FirstBadArgumentGivesItsSentence) {
  auto table = sample_table();
  const auto& spec = *table.find("echo_args");
  struct Case {
    const char* label;
    // Spoils a fresh copy of good_args(), so no case sees the change of another.
    std::function<void(Json&)> change;
    const char* expected;
  } cases[] = {
      {"missing string", [](Json& a) { a.erase("path"); }, "Command echo_args needs the argument path."},
      {"null string", [](Json& a) { a["path"] = nullptr; }, "Command echo_args needs the argument path."},
      {"number for string", [](Json& a) { a["path"] = 3; },
       "Invalid argument path of command echo_args: expected a string."},
      {"string for list", [](Json& a) { a["args"] = "a b"; },
       "Invalid argument args of command echo_args: expected a list of strings."},
      {"list with a number",
       [](Json& a) {
         a["args"] = {"a", 1};
       },
       "Invalid argument args of command echo_args: expected a list of strings."},
      {"map with a number",
       [](Json& a) {
         a["headers"] = {{"k", 1}};
       },
       "Invalid argument headers of command echo_args: expected an object of strings."},
      {"negative u64", [](Json& a) { a["maxBytes"] = -1; },
       "Invalid argument maxBytes of command echo_args: expected a whole number of 0 or more."},
      {"fractional u64", [](Json& a) { a["maxBytes"] = 1.5; },
       "Invalid argument maxBytes of command echo_args: expected a whole number of 0 or more."},
      {"port above 65535", [](Json& a) { a["preferredPort"] = 65536; },
       "Invalid argument preferredPort of command echo_args: expected a whole number from 0 to 65535."},
      {"array for object", [](Json& a) { a["request"] = Json::array(); },
       "Invalid argument request of command echo_args: expected an object."},
      {"snake case key counts as missing",
       [](Json& a) {
         // Undeclared keys are ignored rather than refused, so the error comes from `request`,
         // which is looked up by its exact name and not found.
         a["pre_set"] = 1;
         a.erase("request");
         a["re_quest"] = Json::object();
       },
       "Command echo_args needs the argument request."},
      {"earlier argument wins",
       [](Json& a) {
         // Both arguments are bad here; `path` is declared before `args`, so its sentence is the
         // one returned.
         a.erase("path");
         a["args"] = 5;
       },
       "Command echo_args needs the argument path."},
  };
  for (const auto& c : cases) {
    auto args = good_args();
    c.change(args);
    auto read = read_arguments(spec, args);
    ASSERT_FALSE(read.has_value()) << c.label;
    EXPECT_EQ(read.error(), c.expected) << c.label;
  }
}

// read_arguments writes null for an optional argument that is absent or null, so both results hold
// the same eight keys and a handler need not tell the two apart.
TEST(ReadArguments, OptionalNullAndAbsentAreTheSame) {
  auto table = sample_table();
  const auto& spec = *table.find("echo_args");
  auto absent = read_arguments(spec, good_args());
  auto with_nulls = good_args();
  for (const char* key : {"presetId", "maxBytes", "preferredPort", "auth"}) with_nulls[key] = nullptr;
  auto nulls = read_arguments(spec, with_nulls);
  ASSERT_TRUE(absent && nulls);
  EXPECT_EQ(*absent, *nulls);
  EXPECT_TRUE((*absent)["presetId"].is_null());
  EXPECT_FALSE(absent->contains("extra")) << "keys not declared are not passed on";
}

// A message that does not parse is read twice more: once with its lone surrogates mended, to get
// the command's name, and once by MessageErrorLocator, to find the argument where the original
// text broke off. Only when both succeed does the error name an argument; otherwise it is
// MALFORMED_COMMAND.
TEST(CommandMessages, AnUnreadableArgumentIsNamed) {
  const std::string surrogate =
      ": the text holds a lone UTF-16 surrogate (\\uD800 to \\uDFFF), which is not valid Unicode.";
  const std::string malformed(MALFORMED_COMMAND);
  struct Case {
    const char* label;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"high surrogate in a string argument", R"({"cmd":"write_workflow_file","args":{"path":"/tmp/a\ud800b"}})",
       "Invalid argument path of command write_workflow_file" + surrogate},
      {"low surrogate after a good argument",
       R"({"cmd":"write_workflow_file","args":{"path":"/tmp/a","content":"x\udc00"}})",
       "Invalid argument content of command write_workflow_file" + surrogate},
      {"deep inside an object argument",
       R"({"cmd":"data_request","args":{"secretKeys":[],"request":{"headers":{"h":"\udfff"}}}})",
       "Invalid argument request of command data_request" + surrogate},
      {"in an element of a list argument", R"({"cmd":"mcp_connect","args":{"serverId":"s","args":["ok","\ud800"]}})",
       "Invalid argument args of command mcp_connect" + surrogate},
      {"high surrogate followed by another high one", R"({"cmd":"c","args":{"k":"\ud800\ud800"}})",
       "Invalid argument k of command c" + surrogate},
      {"name after the arguments, as the web view may order them",
       R"({"args":{"path":"/tmp/w","content":"a\"\\\udc00"},"token":"t","cmd":"write_workflow_file"})",
       "Invalid argument content of command write_workflow_file" + surrogate},
      {"another escape before it", R"({"cmd":"c","args":{"k":"\\u0041\n\ud800"}})",
       "Invalid argument k of command c" + surrogate},
      {"not JSON besides", R"({"args":{"k":"\ud800"},"cmd":"c",})", malformed},
      {"in an argument's name", R"({"cmd":"c","args":{"ok":1,"\ud800":"v"}})", malformed},
      {"in the command's name", R"({"cmd":"c\ud800","args":{}})", malformed},
      {"outside the arguments", R"({"cmd":"c","args":{},"token":"\ud800"})", malformed},
      {"not JSON", "{cmd:", malformed},
      {"not an object", R"(["os_version"])", malformed},
      {"no command name", R"({"args":{}})", malformed},
      {"a number for the name", R"({"cmd":7})", malformed},
  };
  for (const auto& c : cases) {
    auto read = read_command_message(c.text);
    ASSERT_FALSE(read.has_value()) << c.label;
    EXPECT_EQ(read.error(), c.error) << c.label;
  }
}

// Arguments `levels` deep, counting the arguments object itself: one argument holding lists inside lists.
std::string nested_lists(std::size_t levels, std::string_view innermost = "") {
  // nested_lists(3) gives {"v":[[]]}: the object is level 1 and the two lists are levels 2 and 3.
  // `levels` must be at least 1, or the unsigned subtraction wraps. A string as `innermost` adds
  // no level.
  return R"({"v":)" + std::string(levels - 1, '[') + std::string(innermost) + std::string(levels - 1, ']') + "}";
}

// The same depth made of objects only.
std::string nested_objects(std::size_t levels) {
  std::string text;
  // nested_objects(3) wraps the innermost {} twice, giving {"o":{"o":{}}}.
  for (std::size_t i = 1; i < levels; ++i) text += R"({"o":)";
  return text + "{}" + std::string(levels - 1, '}');
}

// The limit itself is allowed: 128 levels read and 129 do not. At 30,000 levels the refusal has to
// come before anything recurses over the arguments, which is why nests_deeper_than keeps its own
// stack. The lone surrogate at that depth fails the parse first, so its error names `v` instead of
// the depth.
TEST(CommandMessages, ArgumentsNestedTooDeepAreRefusedWithoutADeepWalk) {
  const std::string too_deep = "Invalid argument args of command c: nested deeper than 128 levels.";
  struct Case {
    const char* label;
    std::string text;
    std::string error;  // empty when the message reads
  };
  const Case cases[] = {
      {"128 levels of lists", R"({"cmd":"c","args":)" + nested_lists(128) + "}", ""},
      {"128 levels of objects", R"({"cmd":"c","args":)" + nested_objects(128) + "}", ""},
      {"129 levels of lists", R"({"cmd":"c","args":)" + nested_lists(129) + "}", too_deep},
      {"129 levels of objects", R"({"cmd":"c","args":)" + nested_objects(129) + "}", too_deep},
      {"30,000 levels", R"({"cmd":"c","args":)" + nested_lists(30'000) + "}", too_deep},
      {"30,000 levels before the name", R"({"args":)" + nested_lists(30'000) + R"(,"cmd":"c"})", too_deep},
      {"30,000 levels outside the arguments, which are never read",
       R"({"cmd":"c","args":{},"extra":)" + nested_objects(30'000) + "}", ""},
      {"a lone surrogate 30,000 levels down", R"({"cmd":"c","args":)" + nested_lists(30'000, R"("\ud800")") + "}",
       "Invalid argument v of command c: the text holds a lone UTF-16 surrogate (\\uD800 to \\uDFFF), which is "
       "not valid Unicode."},
  };
  for (const auto& c : cases) {
    auto read = read_command_message(c.text);
    if (c.error.empty()) {
      // The streamed text is evaluated only when the assertion fails, so error() is not called on
      // a result that holds a value.
      ASSERT_TRUE(read.has_value()) << c.label << ": " << read.error();
      EXPECT_EQ(read->name, "c") << c.label;
      // Comparing recurses once per level, which is fine here because only arguments within the
      // limit get this far.
      EXPECT_EQ(read->args, Json::parse(c.text)["args"]) << c.label;
    } else {
      ASSERT_FALSE(read.has_value()) << c.label;
      EXPECT_EQ(read.error(), c.error) << c.label;
    }
  }
}

TEST(CommandMessages, AWellFormedMessageGivesNameArgumentsAndToken) {
  // The two escapes form one code point: 0xD83D - 0xD800 = 0x3D and 0xDE00 - 0xDC00 = 0x200, so
  // 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
  auto full = read_command_message(R"({"cmd":"os_version","args":{"text":"\ud83d\ude00"},"token":"t-1"})");
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->name, "os_version");
  EXPECT_EQ(full->args, (Json{{"text", "\U0001F600"}})) << "a surrogate pair is one character";
  EXPECT_EQ(full->token, "t-1");
  // Absent arguments read as an empty object and an absent token as an empty string, so neither is
  // an error.
  auto bare = read_command_message(R"({"cmd":"os_version"})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->args, Json::object());
  EXPECT_EQ(bare->token, "");
}

TEST(Dispatcher, UnknownNamesAreNotHandled) {
  auto table = sample_table();
  table.add({"os_version", Execution::Sync, {}, [](const Json&, CommandEnv&) -> CommandResult { return Json("x"); }});
  ThreadExecutor executor;
  testing::FakeEnv fake;
  Dispatcher dispatcher(table, executor, fake.env);
  // Near misses in case, trailing space, length and prefix: a name has to match exactly.
  for (const char* name : {"OS_VERSION", "os_version ", "os_versio", "", "plugin:os_version"}) {
    bool called = false;
    EXPECT_FALSE(dispatcher.dispatch(name, Json::object(), [&](CommandResult) { called = true; })) << name;
    // Needs no waiting, because dispatch returns false before it hands any work to the executor.
    EXPECT_FALSE(called);
  }
  EXPECT_EQ(Dispatcher::not_found_message("OS_VERSION"), "Command OS_VERSION not found");
}

// dispatch returns true even for bad arguments, because it only looks up the name on the calling
// thread. The check runs on a worker, and its sentence comes back through the reply as the error.
TEST(Dispatcher, ArgumentErrorOfAnAsyncCommandArrivesAsItsRejection) {
  std::atomic<bool> ran = false;
  CommandTable table;
  table.add(
      {"needs_path", Execution::Async, {{"path", ArgKind::String}}, [&](const Json&, CommandEnv&) -> CommandResult {
         ran = true;
         return Json(nullptr);
       }});
  ThreadExecutor executor;
  testing::FakeEnv fake;
  Dispatcher dispatcher(table, executor, fake.env);
  std::promise<CommandResult> answer;
  EXPECT_TRUE(dispatcher.dispatch("needs_path", Json{{"path", 7}}, [&](CommandResult r) { answer.set_value(r); }));
  auto result = answer.get_future().get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Invalid argument path of command needs_path: expected a string.");
  EXPECT_FALSE(ran);
}

// Neither command names a queue. If both shared one serial worker, "quick" could answer only after
// "slow" had ended.
TEST(Dispatcher, AQuickCommandAnswersWhileASlowOneRuns) {
  CommandTable table;
  std::promise<void> release;
  // A shared future can be copied along with the lambda that captures it; a plain one would make
  // the lambda move-only.
  auto released = release.get_future().share();
  table.add({"slow", Execution::Sync, {}, [released](const Json&, CommandEnv&) -> CommandResult {
               // The limit lets the handler end by itself if the test leaves before the release.
               released.wait_for(5s);
               return Json("slow");
             }});
  table.add({"quick", Execution::Sync, {}, [](const Json&, CommandEnv&) -> CommandResult { return Json("quick"); }});
  ThreadExecutor executor;
  testing::FakeEnv fake;
  Dispatcher dispatcher(table, executor, fake.env);
  std::promise<CommandResult> slow_answer, quick_answer;
  dispatcher.dispatch("slow", Json::object(), [&](CommandResult r) { slow_answer.set_value(r); });
  auto started = std::chrono::steady_clock::now();
  dispatcher.dispatch("quick", Json::object(), [&](CommandResult r) { quick_answer.set_value(r); });
  auto quick = quick_answer.get_future();
  // Far below the slow command's 5 s, with room for a loaded machine.
  ASSERT_EQ(quick.wait_for(2s), std::future_status::ready) << "the quick command waited for the slow one";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(*quick.get(), "quick");
  // Set only after the quick answer is in, so "slow" cannot have ended early and made the check
  // pass.
  release.set_value();
  EXPECT_EQ(*slow_answer.get_future().get(), "slow");
}

// Commands on this queue without a prefetch go to run_serial. Odd steps sleep 20 ms and even ones
// 1 ms, so if they ran side by side, step 2 would overtake step 1 and the order would not come out
// as 0 to 5.
TEST(Dispatcher, ToolServerCommandsRunInCallOrder) {
  CommandTable table;
  std::mutex mutex;
  std::vector<int> order;
  table.add({"step",
             Execution::Sync,
             {{"n", ArgKind::String}},
             [&](const Json& args, CommandEnv&) -> CommandResult {
               // The number travels as a string because no required argument kind takes a number.
               int n = std::stoi(arg_string(args, "n"));
               std::this_thread::sleep_for(std::chrono::milliseconds(n % 2 ? 20 : 1));
               // Keeps the list intact even if the steps were to overlap, so that a broken order
               // shows as a failed comparison and not as a data race.
               std::lock_guard lock(mutex);
               order.push_back(n);
               return Json(n);
             },
             Queue::ToolServers});
  ThreadExecutor executor;
  testing::FakeEnv fake;
  Dispatcher dispatcher(table, executor, fake.env);
  for (int i = 0; i < 6; ++i) dispatcher.dispatch("step", Json{{"n", std::to_string(i)}}, [](CommandResult) {});
  executor.drain();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

// A prefetch goes through run_concurrent, and its handler joins the serial queue only once the
// prefetch has ended. "quick", dispatched last on the same queue, must therefore answer while the
// prefetch of "slow_read" is still held.
TEST(Dispatcher, AToolServerPrefetchRunsOffTheSerialWorker) {
  CommandTable table;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> handled_refused = false;
  table.add({"slow_read",
             Execution::Sync,
             {{"key", ArgKind::String}},
             [](const Json& args, CommandEnv&) -> CommandResult { return args.at("value"); },
             Queue::ToolServers,
             [released](const Json& args, CommandEnv&) -> CommandResult {
               released.wait_for(5s);
               // The handler receives this object in place of the call's arguments: key "k1"
               // becomes {"value": "read k1"}, and the handler answers with "read k1".
               return Json{{"value", "read " + arg_string(args, "key")}};
             }});
  // Its prefetch fails, so dispatch answers with that error and never queues the handler.
  table.add({"refused_read",
             Execution::Sync,
             {},
             [&](const Json&, CommandEnv&) -> CommandResult {
               handled_refused = true;
               return Json(nullptr);
             },
             Queue::ToolServers,
             [](const Json&, CommandEnv&) -> CommandResult { return fail("no such key"); }});
  table.add({"quick",
             Execution::Sync,
             {},
             [](const Json&, CommandEnv&) -> CommandResult { return Json("quick"); },
             Queue::ToolServers});
  ThreadExecutor executor;
  testing::FakeEnv fake;
  Dispatcher dispatcher(table, executor, fake.env);
  std::promise<CommandResult> slow_answer, refused_answer, quick_answer;
  dispatcher.dispatch("slow_read", Json{{"key", "k1"}}, [&](CommandResult r) { slow_answer.set_value(r); });
  dispatcher.dispatch("refused_read", Json::object(), [&](CommandResult r) { refused_answer.set_value(r); });
  dispatcher.dispatch("quick", Json::object(), [&](CommandResult r) { quick_answer.set_value(r); });
  auto quick = quick_answer.get_future();
  // The status is taken before the release and asserted after it: released first, a blocked worker
  // could still look quick, and asserted first, a failure would leave the prefetch waiting.
  auto quick_status = quick.wait_for(2s);
  release.set_value();
  ASSERT_EQ(quick_status, std::future_status::ready) << "the serial worker waited for a prefetch";
  EXPECT_EQ(*quick.get(), "quick");
  EXPECT_EQ(*slow_answer.get_future().get(), "read k1") << "the handler gets what the prefetch answered";
  EXPECT_EQ(refused_answer.get_future().get().error(), "no such key");
  // The flag proves something only when no queued work is left that could still set it.
  executor.drain();
  EXPECT_FALSE(handled_refused) << "a failed prefetch answers the call without the handler";
}

// A UI thread of its own: a posted task runs there and the poster waits until it has ended, so whatever the
// worker still holds afterwards is let go after the UI thread is done with the task.
class UiThread {
 public:
  UiThread() : m_thread([this] { loop(); }) {}
  ~UiThread() {
    {
      // Set under the mutex, so the change cannot fall between the loop's test of its condition
      // and its going to sleep, where the wake-up would be lost.
      std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    m_cv.notify_all();
    m_thread.join();
  }

  // The queued lambda refers to this call's locals, which stay valid because the caller blocks
  // until the task is done. Calling it from the UI thread itself would wait forever.
  void run_and_wait(Task task) {
    std::promise<void> done;
    auto ended = done.get_future();
    {
      std::lock_guard lock(m_mutex);
      m_tasks.push_back([&] {
        task();
        // Destroys the task's captures on the UI thread before the poster wakes. Otherwise they
        // would end with the parameter, on the poster's thread, and the test would measure the
        // wrong release.
        task = nullptr;
        done.set_value();
      });
    }
    m_cv.notify_all();
    ended.wait();
  }

  std::thread::id id() const { return m_thread.get_id(); }

 private:
  void loop() {
    std::unique_lock lock(m_mutex);
    while (true) {
      m_cv.wait(lock, [&] { return m_stopping || !m_tasks.empty(); });
      // Awake with no task means the thread is stopping; tasks queued before the stop are still
      // run first.
      if (m_tasks.empty()) return;
      Task next = std::move(m_tasks.front());
      m_tasks.pop_front();
      // Unlocked while the task runs, so others can queue tasks or ask for the stop meanwhile.
      lock.unlock();
      next();
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<Task> m_tasks;
  bool m_stopping = false;
  // Declared last, so the mutex, the condition variable and the queue exist before the loop starts
  // using them.
  std::thread m_thread;
};

// Tells which thread let go of the last copy of the reply it was captured in.
struct ReleaseWitness {
  std::promise<std::thread::id> released;
  // Copies of the reply share one witness through a shared_ptr, so this runs once, on the thread
  // that drops the last of them.
  ~ReleaseWitness() { released.set_value(std::this_thread::get_id()); }
};

// The three commands take the three branches of dispatch: pool, serial, and prefetch followed by
// serial.
TEST(Dispatcher, TheReplyIsLetGoOnTheUiThreadOnEveryQueue) {
  auto echo = [](const Json&, CommandEnv&) -> CommandResult { return Json("done"); };
  CommandTable table;
  table.add({"pooled", Execution::Async, {}, echo});
  table.add({"serial", Execution::Sync, {}, echo, Queue::ToolServers});
  table.add({"prefetched", Execution::Sync, {}, echo, Queue::ToolServers, echo});
  UiThread ui;
  // The worker goes on only after the UI task has ended, while it still holds its share of the
  // reply holder. Had the task not moved the reply out of that holder, the worker would be the
  // last to let it go. `ui` is declared first because the executor posts to it until it is
  // destroyed.
  ThreadExecutor executor([&](Task task) { ui.run_and_wait(std::move(task)); });
  testing::FakeEnv fake;
  Dispatcher dispatcher(table, executor, fake.env);
  for (const char* name : {"pooled", "serial", "prefetched"}) {
    SCOPED_TRACE(name);
    auto witness = std::make_shared<ReleaseWitness>();
    // Taken while the test still holds the witness, which it gives up below.
    auto released = witness->released.get_future();
    std::promise<std::thread::id> answered;
    auto answer = answered.get_future();
    ASSERT_TRUE(dispatcher.dispatch(name, Json::object(), [witness, &answered](CommandResult result) {
      EXPECT_EQ(*result, "done");
      answered.set_value(std::this_thread::get_id());
    }));
    // Drops the test's own reference; while it is held, the witness cannot be destroyed and
    // `released` would never be set.
    witness.reset();
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(answer.get(), ui.id());
    ASSERT_EQ(released.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(released.get(), ui.id()) << "a worker let go of the reply";
  }
  executor.drain();
}

// run_stage catches the exception and makes it an ordinary error result, built from the command's
// name and what().
TEST(Dispatcher, AThrowingHandlerStillAnswersOnce) {
  CommandTable table;
  table.add({"boom", Execution::Async, {}, [](const Json&, CommandEnv&) -> CommandResult {
               throw std::runtime_error("bad state");
             }});
  ThreadExecutor executor;
  testing::FakeEnv fake;
  Dispatcher dispatcher(table, executor, fake.env);
  std::atomic<int> answers = 0;
  Json error;
  dispatcher.dispatch("boom", Json::object(), [&](CommandResult r) {
    ++answers;
    error = r.error();
  });
  // `error` is a plain value written by the reply, so it is read only after the drain, which also
  // leaves time for a second answer to be counted.
  executor.drain();
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(error, "boom failed: bad state");
}

}  // namespace
}  // namespace zelkor
