#include "lib/ui_queue.h"

#include <algorithm>
#include <utility>

#include "lib/json_text.h"

namespace zelkor {
namespace {

constexpr std::string_view OPEN = "window.__ZELKOR_IPC_EMIT__([";
constexpr std::string_view CLOSE = "]]);";

// A batch starts with room for a burst of lines, so it rarely grows by copying.
constexpr std::size_t BATCH_RESERVE = 64 * 1024;

}  // namespace

PageEvent PageEvent::of(std::string_view event, const Json& payload) {
  PageEvent made;
  made.text.reserve(event.size() + 64);
  append_script_string(made.text, event);
  made.name_size = made.text.size();
  append_script_literal(made.text, payload);
  return made;
}

void EventBatch::add(const PageEvent& event) {
  const std::string_view name = event.name();
  if (m_count == 0) {
    m_text.reserve(std::max(BATCH_RESERVE, size_with(event)));
    m_text += OPEN;
  }
  if (m_count == 0 || name != m_last_name) {
    if (m_count > 0) m_text += "],";
    m_text += name;
    m_text += ",[";
    m_last_name = name;
  } else {
    m_text += ',';
  }
  m_text += event.payload();
  ++m_count;
}

std::size_t EventBatch::size_with(const PageEvent& event) const {
  const std::size_t so_far = m_count == 0 ? OPEN.size() : m_text.size();
  const std::size_t opening =
      m_count > 0 && event.name() == m_last_name ? 1 : (m_count > 0 ? 2 : 0) + event.name_size + 2;
  return so_far + opening + event.payload().size() + CLOSE.size();
}

std::string EventBatch::take() {
  if (m_count == 0) return {};
  m_text += CLOSE;
  m_count = 0;
  m_last_name.clear();
  std::string script;
  script.swap(m_text);
  return script;
}

bool UiQueue::post(UiItem item) {
  std::lock_guard lock(m_mutex);
  if (auto* event = std::get_if<PageEvent>(&item)) {
    auto* last = m_items.empty() ? nullptr : std::get_if<EventBatch>(&m_items.back());
    if (last == nullptr || last->size_with(*event) > m_max_script_bytes) {
      last = &std::get<EventBatch>(m_items.emplace_back(std::in_place_type<EventBatch>));
      ++m_waiting_batches;
    }
    last->add(*event);
  } else {
    m_items.push_back(std::get<Task>(std::move(item)));
  }
  // While the page runs all the scripts it may, events and whatever follows them wait for `finished`; only a
  // task with no event ahead of it needs a drain now.
  if (m_scheduled || (scripts_full() && m_waiting_batches > 0)) return false;
  m_scheduled = true;
  return true;
}

void UiQueue::drain(const Evaluate& evaluate) {
  std::unique_lock lock(m_mutex);
  m_scheduled = false;
  // Only what was posted before this drain: a task that posts again is served by the next one (events a task
  // posts may join the last batch, which keeps them in order).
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
    if (scripts_full()) return;
    std::string script = std::get<EventBatch>(m_items.front()).take();
    m_items.pop_front();
    --left;
    --m_waiting_batches;
    ++m_in_flight;
    lock.unlock();
    evaluate(std::move(script));
    lock.lock();
  }
}

bool UiQueue::finished() {
  std::lock_guard lock(m_mutex);
  if (m_in_flight > 0) --m_in_flight;
  if (m_items.empty() || m_scheduled) return false;
  m_scheduled = true;
  return true;
}

}  // namespace zelkor
