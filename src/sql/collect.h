#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_table.h"
#include "sql/request.h"

namespace zelkor::sql {

struct SqlColumnDto {
  std::string name;
  std::string type;
};

struct Collected {
  // The rows' compact JSON texts joined by commas, each written once as it was read: a result takes the memory of
  // its text, bounded by the byte limit, not that of a JSON value per row.
  std::string rows_text;
  std::size_t row_count = 0;
  std::vector<SqlColumnDto> columns;
  bool truncated = false;
};

// Keeps rows under the row and byte limits. A first row too large on its own is kept cut to the byte limit (its
// longest values shortened), so that a result is never empty when the statement produced a row.
class RowCollector {
 public:
  explicit RowCollector(const Limits& limits) : m_limits(limits) {}
  bool wants_columns() const { return m_out.columns.empty() && m_out.row_count == 0; }
  void set_columns(std::vector<SqlColumnDto> columns) { m_out.columns = std::move(columns); }
  // Answers whether reading should go on.
  bool accumulate(Json row);
  Collected& collected() { return m_out; }
  Collected take() { return std::move(m_out); }

 private:
  // Appends the row's compact JSON text and answers its size.
  std::size_t append_row_text(const Json& row);

  Limits m_limits;
  Collected m_out;
  std::uint64_t m_bytes = 0;
  // The key order of the last row and where each key goes in name order: rows of one result share their keys.
  std::vector<std::string> m_keys;
  std::vector<std::size_t> m_order;
  std::vector<std::string> m_key_texts;
};

// An empty row object with room for its columns (an ordered object grows by copying its members).
Json empty_row(std::size_t columns);

// The compact JSON text; invalid UTF-8 from a database is replaced rather than thrown on.
std::string compact_json(const Json& value);

// Cuts the values of a row object until its compact JSON is at most `limit` bytes, longest value first: a string
// keeps its longest prefix that fits (on a character boundary), any other value becomes null. Column names are
// never cut, so a row of very many columns may stay above the limit with every value cut.
void cut_row_to_fit(Json& row, std::uint64_t limit);

// The part of a text or binary value that a row can still show under `limit` bytes. Its JSON form is never
// shorter than its bytes, so a longer value is cut when its row is measured anyway; drivers copy no more of it.
std::string_view kept_part(std::string_view raw, std::uint64_t limit);

// --- Value formatting shared by the converters --------------------------------------------------------

// A fraction of seconds given as digits (up to 9) written with 3, 6 or 9 digits, or nothing when zero.
std::string fraction_part(std::string_view digits);
// "YYYY-MM-DDTHH:MM:SS[.fff]" from parts.
std::string iso_naive_date_time(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                                std::uint32_t nanos);
std::string iso_date(int year, unsigned month, unsigned day);
std::string iso_time(unsigned hour, unsigned minute, unsigned second, std::uint32_t nanos);
// A finite double as a JSON number, else null.
Json finite_or_null(double value);

}  // namespace zelkor::sql
