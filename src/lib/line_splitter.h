#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelkor {

// Cuts a byte stream into lines at line feeds, dropping one carriage return before each. Lines are raw bytes:
// a line feed never occurs inside a multi-byte UTF-8 sequence, so callers decode each whole line.
class LineSplitter {
 public:
  // The complete lines found in `bytes` (joined with what was left over from earlier calls).
  std::vector<std::string> feed(std::string_view bytes);
  // What is left after the last line feed, once the stream has ended (empty when nothing).
  std::string finish();
  // Bytes held while their line feed is awaited: callers bound it against a peer that never sends one.
  std::size_t pending_size() const { return m_pending.size(); }

 private:
  std::string m_pending;
};

}  // namespace zelkor
