#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelkor::process {

// The line without terminal escape sequences (colour codes, cursor moves, window titles).
std::string strip_ansi_codes(std::string_view line);

// True when the text holds nothing but Unicode white space.
bool is_blank(std::string_view text);

// Cuts a byte stream into lines at line feeds, dropping one carriage return before each.
class LineSplitter {
 public:
  // The complete lines found in `bytes` (joined with what was left over from earlier calls).
  std::vector<std::string> feed(std::string_view bytes);
  // What is left after the last line feed, once the stream has ended (empty when nothing).
  std::string finish();

 private:
  std::string m_pending;
};

}  // namespace zelkor::process
