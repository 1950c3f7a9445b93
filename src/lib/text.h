#pragma once

// ASCII text helpers for protocol text (header names, schemes, percent escapes). Unicode text is in text_utf8.h.

#include <string>
#include <string_view>

namespace zelkor::text {

// ASCII white space (space, tab, line feed, carriage return, form feed, vertical tab) removed from both ends.
std::string_view trim_ascii(std::string_view text);

// Only spaces, tabs, carriage returns and line feeds removed from both ends: a form feed or vertical tab stays.
std::string_view trim_spaces_and_newlines(std::string_view text);

// A-Z and a-z mapped to the other case; every other byte, UTF-8 included, stays as it is.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The value of a hexadecimal digit (either case), or -1 for any other byte.
int hex_value(char c);

// What a "+" stands for in percent-encoded text: itself (paths), or a blank (form-encoded query values).
enum class PlusSign { Kept, Space };

// The bytes of percent-encoded text: each "%XX" becomes its byte, a "%" without two hex digits stays as it is.
// The result may be any bytes; the caller decides how to make text of them.
std::string percent_decode(std::string_view escaped, PlusSign plus);

// Every byte but A-Z a-z 0-9 - . _ ~ as "%XX" (upper-case hex); with PlusSign::Space a blank is written "+" (the
// form encoding of query values and bodies).
std::string percent_encode(std::string_view bytes, PlusSign plus);

// The RFC 4648 alphabets: standard ("+" and "/") or URL-safe ("-" and "_").
enum class Base64Alphabet { Standard, UrlSafe };

// Base64 of the bytes, "=" padded.
std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::Standard);

}  // namespace zelkor::text
