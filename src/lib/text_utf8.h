#pragma once

#include <string>
#include <string_view>

namespace zelkor::text {

// U+FFFD in UTF-8: what stands for bytes that are not text.
inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// How a byte sequence that is not valid UTF-8 is replaced by U+FFFD.
enum class Utf8Repair {
  // One U+FFFD for each maximal subpart of an ill-formed sequence (the Unicode recommended practice): a
  // character cut short at the end of a chunk shows as one mark.
  MaximalSubpart,
  // One U+FFFD for each byte that does not start a valid sequence.
  EachByte,
};

// The bytes as UTF-8 text: overlong forms, surrogates, values past U+10FFFF and cut sequences replaced.
std::string make_valid_utf8(std::string_view bytes, Utf8Repair repair = Utf8Repair::MaximalSubpart);
// The same for bytes the caller gives up: returned as they are when already valid (no copy of a large body).
std::string make_valid_utf8(std::string&& bytes);

// Byte length of the valid UTF-8 sequence at `i`, or 0 when the bytes there are not one.
std::size_t valid_sequence_length(std::string_view text, std::size_t i);

// True when the bytes are UTF-8 as the standard defines it; a NUL byte is text too.
bool is_valid_utf8(std::string_view bytes);

// `is_valid_utf8` of a text that grows at its end (a body as it arrives), a piece at a time while the new bytes
// are still in the cache: each `advance` reads what was added since the last, except a character cut at the
// end, which waits for its remaining bytes.
class Utf8Check {
 public:
  void advance(std::string_view text);
  // Whether the whole text is UTF-8; a character still cut at its end is not.
  bool valid(std::string_view text);

 private:
  std::size_t m_checked = 0;
  bool m_valid = true;
};

// The code point that starts at `i` of valid UTF-8 text; `length` receives its byte count.
char32_t code_point_at(std::string_view text, std::size_t i, std::size_t& length);

// True for the code points of Unicode's White_Space property.
bool is_unicode_white_space(char32_t cp);

// Unicode white space removed from the end, or from both ends. The text must be valid UTF-8.
std::string_view trim_end_unicode(std::string_view text);
std::string_view trim_unicode(std::string_view text);

// At most the first `count` characters (code points) of valid UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count);

}  // namespace zelkor::text
