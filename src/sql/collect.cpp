#include "sql/collect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

#include "lib/json_text.h"
#include "lib/text_utf8.h"

namespace zelkor::sql {

std::string compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json empty_row(std::size_t columns) {
  Json row = Json::object();
  row.get_ref<Json::object_t&>().reserve(columns);
  return row;
}

namespace {

// A row object keeps its keys in ascending byte order of the column names, not in column order, and so do the
// objects inside its values (a JSON column's document): nlohmann::json keeps objects as sorted maps.
Json sorted_by_name(const Json& row) {
  return Json(nlohmann::json(row));
}

using Writer = nlohmann::detail::serializer<Json>;

void append_compact(Writer& writer, std::string& out, const Json& value) {
  if (value.is_structured()) {
    // A document's own objects are written sorted too, as a sorted map writes them.
    out += nlohmann::json(value).dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  // Most cells are text: copied a run at a time, with the serializer's escapes and replacements.
  if (value.is_string()) {
    append_json_string(out, value.get_ref<const std::string&>());
    return;
  }
  writer.dump(value, false, false, 0);
}

}  // namespace

std::size_t RowCollector::append_row_text(const Json& row) {
  const std::size_t start = m_out.rows_text.size();
  // One writer for the row: it appends to the text as it goes.
  Writer writer(nlohmann::detail::output_adapter<char>(m_out.rows_text), ' ', Json::error_handler_t::replace);
  if (!row.is_object()) {
    append_compact(writer, m_out.rows_text, row);
    return m_out.rows_text.size() - start;
  }
  // An ordered object keeps its members in a vector: the n-th column is the n-th member.
  const auto fields = row.get_ref<const Json::object_t&>().begin();
  const std::size_t count = row.size();
  bool same_keys = count == m_keys.size();
  for (std::size_t i = 0; same_keys && i < count; ++i) same_keys = fields[i].first == m_keys[i];
  if (!same_keys) {
    m_keys.clear();
    m_key_texts.clear();
    for (std::size_t i = 0; i < count; ++i) {
      m_keys.push_back(fields[i].first);
      m_key_texts.push_back(compact_json(Json(fields[i].first)) + ":");
    }
    m_order.resize(count);
    for (std::size_t i = 0; i < m_order.size(); ++i) m_order[i] = i;
    std::sort(m_order.begin(), m_order.end(), [&](std::size_t a, std::size_t b) { return m_keys[a] < m_keys[b]; });
  }
  std::string& out = m_out.rows_text;
  out += '{';
  for (std::size_t k = 0; k < m_order.size(); ++k) {
    if (k > 0) out += ',';
    out += m_key_texts[m_order[k]];
    append_compact(writer, out, fields[m_order[k]].second);
  }
  out += '}';
  return out.size() - start;
}

bool RowCollector::accumulate(Json row) {
  if (m_out.row_count >= m_limits.max_rows) {
    m_out.truncated = true;
    return false;
  }
  const std::size_t mark = m_out.rows_text.size();
  if (m_out.row_count > 0) m_out.rows_text += ',';
  std::uint64_t size = append_row_text(row);
  std::uint64_t total = m_bytes > std::numeric_limits<std::uint64_t>::max() - size
                            ? std::numeric_limits<std::uint64_t>::max()
                            : m_bytes + size;
  if (total <= m_limits.max_result_bytes) {
    m_bytes = total;
    ++m_out.row_count;
    return true;
  }
  m_out.rows_text.resize(mark);
  m_out.truncated = true;
  if (m_out.row_count == 0) {
    Json sorted = sorted_by_name(row);
    if (size > m_limits.max_result_bytes) cut_row_to_fit(sorted, m_limits.max_result_bytes);
    m_out.rows_text = compact_json(sorted);
    m_bytes = m_out.rows_text.size();
    ++m_out.row_count;
  }
  return false;
}

namespace {

// Bytes of one character as compact_json writes it: quote, backslash and control characters escaped, and an
// invalid byte as U+FFFD (at most one per byte, never fewer bytes than this counts).
std::size_t escaped_width(std::string_view text, std::size_t i, std::size_t& length) {
  length = text::valid_sequence_length(text, i);
  if (length == 0) {
    length = 1;
    return text::REPLACEMENT_CHARACTER.size();
  }
  if (length > 1) return length;
  const auto c = static_cast<unsigned char>(text[i]);
  if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') return 2;
  return c < 0x20 ? 6 : 1;
}

// The longest prefix whose escaped characters take at most `budget` bytes.
std::string json_text_prefix(std::string_view text, std::size_t budget) {
  std::size_t i = 0, used = 0;
  while (i < text.size()) {
    std::size_t length = 0;
    std::size_t width = escaped_width(text, i, length);
    if (used + width > budget) break;
    used += width;
    i += length;
  }
  return std::string(text.substr(0, i));
}

}  // namespace

void cut_row_to_fit(Json& row, std::uint64_t limit) {
  std::uint64_t size = compact_json(row).size();
  std::vector<std::pair<std::uint64_t, Json*>> values;
  for (auto& [name, value] : row.items()) values.emplace_back(compact_json(value).size(), &value);
  std::stable_sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (auto& [value_size, value] : values) {
    if (size <= limit) break;
    const std::uint64_t excess = size - limit;
    if (value->is_string()) {
      // Two bytes are the quotes.
      const std::uint64_t room = value_size - 2 > excess ? value_size - 2 - excess : 0;
      *value = json_text_prefix(value->get_ref<const std::string&>(), static_cast<std::size_t>(room));
    } else if (value_size > compact_json(nullptr).size()) {
      *value = nullptr;
    }
    size = size - value_size + compact_json(*value).size();
  }
}

std::string_view kept_part(std::string_view raw, std::uint64_t limit) {
  return raw.size() > limit ? raw.substr(0, static_cast<std::size_t>(limit)) : raw;
}

std::string fraction_part(std::string_view digits) {
  std::string d(digits.substr(0, 9));
  while (!d.empty() && d.back() == '0') d.pop_back();
  if (d.empty()) return "";
  std::size_t width = d.size() <= 3 ? 3 : d.size() <= 6 ? 6 : 9;
  d.append(width - d.size(), '0');
  return "." + d;
}

namespace {
std::string nanos_fraction(std::uint32_t nanos) {
  if (nanos == 0) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%09u", nanos % 1000000000u);
  return fraction_part(buf);
}
}  // namespace

std::string iso_date(int year, unsigned month, unsigned day) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", year, month, day);
  return buf;
}

std::string iso_time(unsigned hour, unsigned minute, unsigned second, std::uint32_t nanos) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", hour, minute, second);
  return buf + nanos_fraction(nanos);
}

std::string iso_naive_date_time(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                                std::uint32_t nanos) {
  return iso_date(year, month, day) + "T" + iso_time(hour, minute, second, nanos);
}

Json finite_or_null(double value) {
  return std::isfinite(value) ? Json(value) : Json(nullptr);
}

}  // namespace zelkor::sql
