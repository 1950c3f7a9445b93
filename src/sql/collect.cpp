#include "sql/collect.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace zelkor::sql {

std::string compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// A row object keeps its keys in ascending byte order of the column names, not in column order, and so do the
// objects inside its values (a JSON column's document): nlohmann::json keeps objects as sorted maps.
Json sorted_by_name(const Json& row) {
  return Json(nlohmann::json(row));
}

}  // namespace

bool RowCollector::accumulate(Json row) {
  row = sorted_by_name(row);
  if (m_out.rows.size() >= m_limits.max_rows) {
    m_out.truncated = true;
    return false;
  }
  std::uint64_t size = compact_json(row).size();
  std::uint64_t total = m_bytes > std::numeric_limits<std::uint64_t>::max() - size
                            ? std::numeric_limits<std::uint64_t>::max()
                            : m_bytes + size;
  if (total <= m_limits.max_result_bytes) {
    m_bytes = total;
    m_out.rows.push_back(std::move(row));
    return true;
  }
  m_out.truncated = true;
  if (m_out.rows.empty()) {
    m_bytes = size;
    m_out.rows.push_back(std::move(row));
  }
  return false;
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
