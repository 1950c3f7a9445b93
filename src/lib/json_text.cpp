/*
 * Writes a Json tree as text by one recursive walk, `append_value`, whose template parameter
 * chooses how strings are quoted; that gives both the JSON form and the script form. Ready-made
 * text travels as a binary value tagged with a subtype, and the walk copies its bytes out
 * unchanged. Numbers, booleans, null and other binary values go to the library's serializer, which
 * also repairs strings that are not UTF-8.
 */
#include "lib/json_text.h"

#include <array>

#include "lib/text_utf8.h"

namespace zelkor {
namespace {

constexpr std::uint64_t JSON_TEXT_SUBTYPE = 0x4A;  // 'J'

bool is_json_text(const Json& value) {
  // `get_binary` throws on a value of another type, so `is_binary` has to be tested first.
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == JSON_TEXT_SUBTYPE;
}

void append_dump(std::string& out, const Json& value) {
  // The serializer writes straight to the end of `out`, where `Json::dump` would build a separate
  // string. It belongs to the library's `detail` namespace, so a library upgrade may change it.
  nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                            Json::error_handler_t::replace);
  writer.dump(value, false, false, 0);
}

using EscapeTable = std::array<char, 256>;

// What a byte becomes inside a string quoted by `quote`: 0 for itself, 'u' for a \u00XX escape, else the letter
// after '\'. A single quote inside single quotes takes \u0027, which both of the page's parsers read.
constexpr EscapeTable escapes_for(char quote) {
  EscapeTable table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  // The short escapes must come after the loop, which has marked every control byte as 'u'.
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['\\'] = '\\';
  table[static_cast<unsigned char>(quote)] = quote == '"' ? '"' : 'u';
  return table;
}

template <char Quote>
constexpr EscapeTable ESCAPES = escapes_for(Quote);

template <char Quote>
void append_quoted(std::string& out, std::string_view text) {
  // Where this string begins, so the repair below can cut it off and keep what `out` held before.
  const std::size_t mark = out.size();
  out.reserve(mark + text.size() + 2);
  out += Quote;
  unsigned char high = 0;
  std::size_t span = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The top bit ends up set if any byte is beyond ASCII, so plain ASCII text skips the UTF-8
    // check.
    high |= c;
    const char escape = ESCAPES<Quote>[c];
    if (escape == 0) continue;
    // Copies the run of plain bytes since the last escape in one go: `a"b` in double quotes is
    // written as `a`, then `\"`, then `b` after the loop.
    out.append(text.data() + span, i - span);
    span = i + 1;
    out += '\\';
    if (escape != 'u') {
      out += escape;
      continue;
    }
    constexpr std::string_view HEX = "0123456789abcdef";
    out += "u00";
    out += HEX[c >> 4];
    out += HEX[c & 0xF];
  }
  out.append(text.data() + span, text.size() - span);
  out += Quote;
  // Text with bytes that are not UTF-8 takes the serializer's own repair, so both ways write the same (a JSON
  // string, which a script reads as the same value).
  if ((high & 0x80) != 0 && !text::is_valid_utf8(text)) {
    out.resize(mark);
    append_dump(out, Json(std::string(text)));
  }
}

// `AppendString` writes object keys as well as string values. The walk recurses once per nesting
// level, so stack use grows with the depth of the value.
template <void (*AppendString)(std::string&, std::string_view)>
void append_value(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        AppendString(out, key);
        out += ':';
        append_value<AppendString>(out, item);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value.get_ref<const Json::array_t&>()) {
        if (!first) out += ',';
        first = false;
        append_value<AppendString>(out, item);
      }
      out += ']';
      return;
    }
    case Json::value_t::string: return AppendString(out, value.get_ref<const std::string&>());
    case Json::value_t::binary:
      if (is_json_text(value)) {
        const auto& bytes = value.get_binary();
        // Nothing is checked or quoted here, so a part that is not valid JSON makes the whole
        // output invalid.
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return;
      }
      return append_dump(out, value);
    default: return append_dump(out, value);
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  append_quoted<'"'>(out, text);
}

void append_script_string(std::string& out, std::string_view text) {
  append_quoted<'\''>(out, text);
}

void append_json(std::string& out, const Json& value) {
  append_value<append_json_string>(out, value);
}

void append_script_literal(std::string& out, const Json& value) {
  append_value<append_script_string>(out, value);
}

Json json_text(std::string_view text) {
  return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), JSON_TEXT_SUBTYPE);
}

Json json_text(Json::binary_t::container_type&& text) {
  return Json::binary(std::move(text), JSON_TEXT_SUBTYPE);
}

bool holds_json_text(const Json& value) {
  // Must precede the next test: a text part is a binary value, which does not count as structured.
  if (is_json_text(value)) return true;
  if (!value.is_structured()) return false;
  for (const auto& item : value) {
    if (holds_json_text(item)) return true;
  }
  return false;
}

std::string reply_text(const Json& value) {
  std::string out;
  append_json(out, value);
  return out;
}

}  // namespace zelkor
