#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "lib/command_table.h"
#include "lib/executor.h"

namespace zelkor {

// One event for the page: its name and payload as script literals, written on the thread that emits it.
struct PageEvent {
  static PageEvent of(std::string_view event, const Json& payload);

  std::string_view name() const { return std::string_view(text).substr(0, name_size); }
  std::string_view payload() const { return std::string_view(text).substr(name_size); }

  // The name's text, then the payload's.
  std::string text;
  std::size_t name_size = 0;
};

// Host events bound for the page, gathered into one script: the page's bridge takes an array of event names,
// each followed by the array of its payloads (a run of events of one name), and hands them to its listeners in
// order. Evaluating one script per event costs the web process far more than the events themselves. The arguments
// are JSON with single-quoted strings: the page's parser reads a string without escapes about twice as fast, and a
// stream line (JSON text itself) would otherwise carry an escape for each of its double quotes.
class EventBatch {
 public:
  void add(const PageEvent& event);
  bool empty() const { return m_count == 0; }
  // The script's length, taken once `event` is added: to keep one evaluation within a bound.
  std::size_t size_with(const PageEvent& event) const;
  // The script that delivers every event added since the last take, in order; the batch is empty after it.
  std::string take();

 private:
  std::string m_text;
  std::string m_last_name;
  std::size_t m_count = 0;
};

using UiItem = std::variant<Task, PageEvent>;

// Everything bound for the UI thread, in the order it was posted: tasks, and the page's events. Events that
// follow each other reach the page in one script, written as they are posted (by the thread that posts them),
// so the UI thread only hands the script on. While the page still runs `scripts_in_flight` scripts, later
// events wait and gather: a burst of stream lines costs the web process a few large evaluations rather than one
// per line, and with more than one in flight the page finds the next script waiting when it ends one.
// Nothing overtakes what was posted before it: a task behind waiting events waits too.
class UiQueue {
 public:
  // Hands a script to the page; the page's completion is reported through `finished`.
  using Evaluate = std::function<void(std::string script)>;

  explicit UiQueue(std::size_t max_script_bytes, std::size_t scripts_in_flight = 1)
      : m_max_script_bytes(max_script_bytes), m_scripts_in_flight(scripts_in_flight == 0 ? 1 : scripts_in_flight) {}

  // Any thread. True when the caller must arrange a call of `drain` on the UI thread (none is pending).
  bool post(UiItem item);
  // UI thread. Runs the tasks and evaluates the events posted so far, in order, up to the first event that must
  // wait for a script in flight.
  void drain(const Evaluate& evaluate);
  // UI thread: the page has run the oldest script in flight. True when the caller must arrange a call of `drain`.
  bool finished();

 private:
  bool scripts_full() const { return m_in_flight >= m_scripts_in_flight; }

  const std::size_t m_max_script_bytes;
  const std::size_t m_scripts_in_flight;
  std::mutex m_mutex;
  std::deque<std::variant<Task, EventBatch>> m_items;
  std::size_t m_waiting_batches = 0;
  std::size_t m_in_flight = 0;
  bool m_scheduled = false;
};

}  // namespace zelkor
