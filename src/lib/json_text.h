#pragma once

// Replies as the page receives them: compact JSON text. A large part of a reply (the rows of a result) may be
// written as text once, where it is read, and travel inside the reply's Json as that text instead of as a value.

#include <string>
#include <string_view>

#include "lib/command_table.h"

namespace zelkor {

// A value that stands for the JSON text given (which must be valid JSON): `reply_text` writes the text as it is.
// It is carried as a binary value of its own subtype, which no command returns otherwise.
Json json_text(std::string_view text);
// The same for text already held as bytes, taken without a copy.
Json json_text(Json::binary_t::container_type&& text);

// Whether the value holds a JSON text part anywhere inside.
bool holds_json_text(const Json& value);

// The compact JSON text of a reply: invalid UTF-8 replaced rather than thrown on, JSON text parts written as they are.
std::string reply_text(const Json& value);
// The same text, appended to `out`.
void append_json(std::string& out, const Json& value);
// `text` as a JSON string, appended to `out` exactly as `append_json` writes a string value.
void append_json_string(std::string& out, std::string_view text);

// The value as a literal in a script the page evaluates: the JSON text, but with every string in single quotes. A
// string holding JSON text (a model's stream line) then needs no escape for its many double quotes, and the web
// view reads an unescaped string far faster.
void append_script_literal(std::string& out, const Json& value);
// `text` as a single-quoted string, appended to `out` exactly as `append_script_literal` writes a string value.
void append_script_string(std::string& out, std::string_view text);

}  // namespace zelkor
