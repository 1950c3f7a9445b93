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

// Host events bound for the page, gathered into one script: the page's bridge takes an array of
// [event, payload] pairs and hands them to its listeners in order. Evaluating one script per event costs the
// web process far more than the events themselves, and a plain call with JSON arguments is read by the page's
// fast JSON path rather than its full script parser.
class EventBatch {
 public:
  // The JSON text of one [event, payload] pair, as `add` takes it (made on the thread that emits).
  static std::string entry(std::string_view event, const Json& payload);

  void add(std::string_view entry);
  bool empty() const { return m_count == 0; }
  // The script's length so far, to keep one evaluation within a bound.
  std::size_t size() const { return m_text.size(); }
  // The script that delivers every event added since the last take, in order; the batch is empty after it.
  std::string take();

 private:
  std::string m_text;
  std::size_t m_count = 0;
};

// One event for the page: the JSON text of its [event, payload] pair.
struct PageEvent {
  std::string entry;
};

using UiItem = std::variant<Task, PageEvent>;

// Everything bound for the UI thread, in the order it was posted: tasks, and the page's events. Events that
// follow each other reach the page in one script, and while the page still runs one, later events wait and
// gather, so a burst of stream lines costs the web process a few large evaluations rather than one per line.
// Nothing overtakes what was posted before it: a task behind waiting events waits too.
class UiQueue {
 public:
  // Hands a script to the page; the page's completion is reported through `finished`.
  using Evaluate = std::function<void(std::string script)>;

  explicit UiQueue(std::size_t max_script_bytes) : m_max_script_bytes(max_script_bytes) {}

  // Any thread. True when the caller must arrange a call of `drain` on the UI thread (none is pending).
  bool post(UiItem item);
  // UI thread. Runs the tasks and evaluates the events posted so far, in order, up to the first event that must
  // wait for the script in flight.
  void drain(const Evaluate& evaluate);
  // UI thread: the page has run the script in flight. True when the caller must arrange a call of `drain`.
  bool finished();

 private:
  const std::size_t m_max_script_bytes;
  std::mutex m_mutex;
  std::deque<UiItem> m_items;
  std::size_t m_waiting_events = 0;
  bool m_scheduled = false;
  bool m_in_flight = false;
};

}  // namespace zelkor
