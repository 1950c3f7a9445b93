/*
 * Cuts bytes into lines, carrying the unfinished tail in `m_pending` from one `feed` to the next.
 */
#include "lib/line_splitter.h"

#include <utility>

namespace zelkor {

std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    m_pending.append(bytes.substr(start, i - start));
    // Tested on the joined line, so a carriage return that ended the previous read is dropped too.
    if (!m_pending.empty() && m_pending.back() == '\r') m_pending.pop_back();
    lines.push_back(std::move(m_pending));
    // A moved-from string has an unspecified value.
    m_pending.clear();
    start = i + 1;
  }
  m_pending.append(bytes.substr(start));
  return lines;
}

std::string LineSplitter::finish() {
  return std::exchange(m_pending, std::string());
}

}  // namespace zelkor
