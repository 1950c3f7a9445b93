#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace zelkor::data {

// Lenient decoding of a request body: whitespace and "=" are skipped wherever they stand and the bits of an
// incomplete last group are dropped; any other character outside the alphabet is refused.
std::expected<std::string, std::string> base64_decode(std::string_view text);

// Percent-encodes every byte outside A-Z a-z 0-9 - . _ ~, but keeps an existing "%XX" escape, so text that is
// already encoded is not encoded twice.
std::string encode_once(std::string_view text);

// Drops every query pair named `name` (or its encoded form) and empty pieces; keeps the fragment.
std::string strip_query_param(std::string_view url, std::string_view name);

// strip_query_param, then one pair name=value (both encoded once) appended at the end of the query.
std::string place_query_param(std::string_view url, std::string_view name, std::string_view value);

}  // namespace zelkor::data
