/*
 * Turns a statement with :name parameters and a JSON object of values into text with positional
 * placeholders and a list of bind values in matching order. Size limits are checked first; then
 * one pass from left to right copies quoted text, comments and casts unchanged and replaces the
 * parameters it meets. A missing or unbindable value ends the pass at its first occurrence, and
 * values left unused are reported after it. The two mssql functions describe the same bind list as
 * SQL Server types, so they depend on its order.
 */
#include "sql/prepare.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "lib/text.h"
#include "sql/driver_error.h"

namespace zelkor::sql {
namespace {

// ASCII only: a byte of a multi-byte letter ends a name and cannot start one. The dollar sign
// counts, so :a$b is one name.
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). The two bytes C3 A9 therefore
// count as one character.
std::size_t utf8_chars(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool is_blank(std::string_view statement) {
  return text::trim_ascii(statement).empty();
}

std::expected<Bound, DataErrorDto> to_bound(const std::string& name, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return Bound{};
    case Json::value_t::boolean: return Bound{value.get<bool>()};
    case Json::value_t::number_integer: return Bound{value.get<std::int64_t>()};
    // The JSON library stores non-negative integers it parses as unsigned, so 5 arrives here and
    // becomes an int64. From 9223372036854775808 upward the value no longer fits and is bound as a
    // double, which may round it.
    case Json::value_t::number_unsigned: {
      auto u = value.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return Bound{static_cast<std::int64_t>(u)};
      }
      return Bound{static_cast<double>(u)};
    }
    case Json::value_t::number_float: return Bound{value.get<double>()};
    case Json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      // libpq takes bound text as C strings and would drop everything after a NUL without a word; the value is
      // refused for every database alike, so a statement means the same on each.
      if (text.find('\0') != std::string::npos) {
        return std::unexpected(config_error("SQL parameter \"" + name +
                                            "\" holds a NUL character, which cannot be bound as text; remove it from "
                                            "the value."));
      }
      return Bound{text};
    }
    case Json::value_t::array:
      return std::unexpected(config_error("SQL parameter \"" + name +
                                          "\" is an array; only a string, number, boolean or null can be bound."));
    default:
      return std::unexpected(config_error("SQL parameter \"" + name +
                                          "\" is an object; only a string, number, boolean or null can be bound."));
  }
}

}  // namespace

std::expected<Prepared, DataErrorDto> prepare(std::string_view statement, const Json& params, PlaceholderStyle style) {
  if (is_blank(statement)) return std::unexpected(config_error("SQL statement is empty; there is nothing to execute."));
  auto chars = utf8_chars(statement);
  if (chars > MAX_STATEMENT_CHARS) {
    return std::unexpected(
        config_error("SQL statement is " + std::to_string(chars) + " characters; the limit is 20000."));
  }
  // Params that are not an object count as no parameters; a :name in the statement then fails as
  // unbound.
  const std::size_t param_count = params.is_object() ? params.size() : 0;
  if (param_count > MAX_PARAMS) {
    return std::unexpected(
        config_error("SQL statement binds " + std::to_string(param_count) + " parameters; the limit is 64."));
  }

  Prepared out;
  out.text.reserve(statement.size() + 16);
  std::map<std::string, std::size_t, std::less<>> numbers;  // name -> placeholder number ($ and @P)
  std::set<std::string, std::less<>> used;
  const std::size_t n = statement.size();
  std::size_t i = 0;
  // Appends the text from i up to end and moves i there, so a skipped region lands in the output
  // byte for byte.
  auto copy_to = [&](std::size_t end) {
    out.text.append(statement.substr(i, end - i));
    i = end;
  };

  while (i < n) {
    char c = statement[i];
    char next = i + 1 < n ? statement[i + 1] : '\0';
    if (c == '-' && next == '-') {
      auto end = statement.find('\n', i);
      // Stops before the newline, which the next round copies as ordinary text.
      copy_to(end == std::string_view::npos ? n : end);
    } else if (c == '/' && next == '*') {
      std::size_t j = i + 2;
      int depth = 1;
      while (j < n && depth > 0) {
        if (statement[j] == '/' && j + 1 < n && statement[j + 1] == '*') {
          ++depth;
          j += 2;
        } else if (statement[j] == '*' && j + 1 < n && statement[j + 1] == '/') {
          --depth;
          j += 2;
        } else {
          ++j;
        }
      }
      copy_to(j);
    } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
      // Brackets are treated as quoting in every placeholder style, so a :name between them stays
      // text. In [:w]]:v] the doubled bracket is an escape and the region ends at the last one.
      const char close = c == '[' ? ']' : c;
      std::size_t j = i + 1;
      while (j < n) {
        if (statement[j] == close) {
          if (j + 1 < n && statement[j + 1] == close) {
            j += 2;  // doubled: an escaped quote or bracket
            continue;
          }
          ++j;
          break;
        }
        ++j;
      }
      copy_to(j);
    } else if (c == ':' && next == ':') {
      // Both colons are taken together. Taken singly, the second one in x::int would start a
      // parameter named int.
      copy_to(i + 2);
    } else if (c == ':' && i > 0 && is_name_char(statement[i - 1])) {
      // A colon right after a name character is plain text, as in 10:30 or a:b.
      copy_to(i + 1);
    } else if (c == ':' && i + 1 < n && is_name_char(next) && !is_digit(next)) {
      // The name starts with a letter, underscore or dollar sign; a digit falls through to the
      // plain copy, so :1 stays as written.
      std::size_t j = i + 1;
      while (j < n && is_name_char(statement[j])) ++j;
      std::string name(statement.substr(i + 1, j - i - 1));
      if (name.size() > MAX_PARAM_NAME) {
        return std::unexpected(
            config_error("SQL parameter \":" + name + "\" is longer than 64 characters and cannot be bound."));
      }
      auto found = params.is_object() ? params.find(name) : params.end();
      if (!params.is_object() || found == params.end()) {
        return std::unexpected(
            config_error("SQL statement uses the parameter \":" + name + "\", for which no value was bound."));
      }
      auto value = to_bound(name, *found);
      if (!value) return std::unexpected(value.error());
      used.insert(name);
      // A question mark carries no number, so each use needs its own bind: two uses of :a give two
      // entries.
      if (style == PlaceholderStyle::Question) {
        out.text.push_back('?');
        out.binds.push_back(std::move(*value));
      } else {
        // The next number is the bind count plus one, taken before the value is added. For ":b,
        // :a, :b" this gives 1, 2, 1 with two binds; a repeated name finds its old number and adds
        // nothing.
        auto [slot, fresh] = numbers.try_emplace(name, out.binds.size() + 1);
        if (fresh) out.binds.push_back(std::move(*value));
        out.text.append(style == PlaceholderStyle::Dollar ? "$" : "@P").append(std::to_string(slot->second));
      }
      i = j;
    } else {
      out.text.push_back(c);
      ++i;
    }
  }

  // A name that occurs only in a comment or in quotes was not bound and counts as unused. The
  // names are sorted so the message does not depend on the order of the keys.
  std::vector<std::string> unused;
  if (params.is_object()) {
    for (const auto& [name, value] : params.items()) {
      if (!used.contains(name)) unused.push_back(name);
    }
  }
  if (!unused.empty()) {
    std::sort(unused.begin(), unused.end());
    std::string joined;
    for (const auto& name : unused) {
      if (!joined.empty()) joined += ", ";
      joined += name;
    }
    return std::unexpected(config_error(
        "SQL parameters do not match the statement \u2014 bound but absent from the statement: " + joined + "."));
  }
  return out;
}

std::string_view mssql_type_of(const Bound& value) {
  // The cases are positions in the Bound variant: 1 is bool, 2 int64, 3 double. Reordering its
  // alternatives would change the declared types without a compile error.
  switch (value.index()) {
    case 1: return "bit";
    case 2: return "bigint";
    case 3: return "float";
    default: return "nvarchar(max)";  // text, and null as a null NVARCHAR
  }
}

// Numbers start at 1 to match the @P placeholders that prepare writes. An empty list gives an
// empty string.
std::string mssql_declaration(const std::vector<Bound>& binds) {
  std::string out;
  for (std::size_t k = 0; k < binds.size(); ++k) {
    if (k) out += ", ";
    out.append("@P").append(std::to_string(k + 1)).append(" ").append(mssql_type_of(binds[k]));
  }
  return out;
}

}  // namespace zelkor::sql
