#include "lib/ui_queue.h"

#include <utility>

namespace zelkor {
namespace {

constexpr std::string_view OPEN = "window.__ZELKOR_IPC_EMIT__([";
constexpr std::string_view CLOSE = "]);";

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string EventBatch::entry(std::string_view event, const Json& payload) {
  std::string name = dump(Json(event));
  std::string body = dump(payload);
  std::string text;
  text.reserve(name.size() + body.size() + 3);
  text += '[';
  text += name;
  text += ',';
  text += body;
  text += ']';
  return text;
}

void EventBatch::add(std::string_view entry) {
  if (m_count == 0) {
    m_text.reserve(OPEN.size() + entry.size() + CLOSE.size());
    m_text += OPEN;
  } else {
    m_text += ',';
  }
  m_text += entry;
  ++m_count;
}

std::string EventBatch::take() {
  if (m_count == 0) return {};
  m_text += CLOSE;
  m_count = 0;
  std::string script;
  script.swap(m_text);
  return script;
}

bool UiQueue::post(UiItem item) {
  std::lock_guard lock(m_mutex);
  if (std::holds_alternative<PageEvent>(item)) ++m_waiting_events;
  m_items.push_back(std::move(item));
  // While the page runs a script, events and whatever follows them wait for `finished`; only a task with no
  // event ahead of it needs a drain now.
  if (m_scheduled || (m_in_flight && m_waiting_events > 0)) return false;
  m_scheduled = true;
  return true;
}

void UiQueue::drain(const Evaluate& evaluate) {
  std::unique_lock lock(m_mutex);
  m_scheduled = false;
  // Only what was posted before this drain: a task that posts again is served by the next one.
  std::size_t left = m_items.size();
  while (left > 0) {
    if (auto* task = std::get_if<Task>(&m_items.front())) {
      Task run = std::move(*task);
      m_items.pop_front();
      --left;
      lock.unlock();
      run();
      lock.lock();
      continue;
    }
    if (m_in_flight) return;
    EventBatch batch;
    while (left > 0) {
      auto* event = std::get_if<PageEvent>(&m_items.front());
      if (event == nullptr || (!batch.empty() && batch.size() + event->entry.size() > m_max_script_bytes)) break;
      batch.add(event->entry);
      m_items.pop_front();
      --left;
      --m_waiting_events;
    }
    m_in_flight = true;
    lock.unlock();
    evaluate(batch.take());
    lock.lock();
  }
}

bool UiQueue::finished() {
  std::lock_guard lock(m_mutex);
  m_in_flight = false;
  if (m_items.empty() || m_scheduled) return false;
  m_scheduled = true;
  return true;
}

}  // namespace zelkor
