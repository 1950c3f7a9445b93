#include <libpq-fe.h>
#include <poll.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "lib/text.h"
#include "sql/connection_settings.h"
#include "sql/driver.h"
#include "sql/driver_error.h"

namespace zelkor::sql {
namespace {

using text::hex_value;

constexpr Oid BOOL_OID = 16, BYTEA_OID = 17, CHAR_OID = 18, NAME_OID = 19, INT8_OID = 20, INT2_OID = 21, INT4_OID = 23,
              TEXT_OID = 25, JSON_OID = 114, FLOAT4_OID = 700, FLOAT8_OID = 701, BPCHAR_OID = 1042, VARCHAR_OID = 1043,
              DATE_OID = 1082, TIME_OID = 1083, TIMESTAMP_OID = 1114, TIMESTAMPTZ_OID = 1184, NUMERIC_OID = 1700,
              UUID_OID = 2950, JSONB_OID = 3802;

const std::map<Oid, std::string_view>& builtin_type_names() {
  static const std::map<Oid, std::string_view> names{
      {16, "BOOL"},          {17, "BYTEA"},         {18, "CHAR"},       {19, "NAME"},
      {20, "INT8"},          {21, "INT2"},          {23, "INT4"},       {24, "REGPROC"},
      {25, "TEXT"},          {26, "OID"},           {114, "JSON"},      {142, "XML"},
      {600, "POINT"},        {650, "CIDR"},         {700, "FLOAT4"},    {701, "FLOAT8"},
      {705, "UNKNOWN"},      {790, "MONEY"},        {829, "MACADDR"},   {869, "INET"},
      {1042, "BPCHAR"},      {1043, "VARCHAR"},     {1082, "DATE"},     {1083, "TIME"},
      {1114, "TIMESTAMP"},   {1184, "TIMESTAMPTZ"}, {1186, "INTERVAL"}, {1266, "TIMETZ"},
      {1560, "BIT"},         {1562, "VARBIT"},      {1700, "NUMERIC"},  {2249, "RECORD"},
      {2278, "VOID"},        {2950, "UUID"},        {3614, "TSVECTOR"}, {3802, "JSONB"},
      {3904, "INT4RANGE"},   {4072, "JSONPATH"},    {1000, "BOOL[]"},   {1001, "BYTEA[]"},
      {1005, "INT2[]"},      {1007, "INT4[]"},      {1009, "TEXT[]"},   {1014, "BPCHAR[]"},
      {1015, "VARCHAR[]"},   {1016, "INT8[]"},      {1021, "FLOAT4[]"}, {1022, "FLOAT8[]"},
      {1115, "TIMESTAMP[]"}, {1182, "DATE[]"},      {1183, "TIME[]"},   {1185, "TIMESTAMPTZ[]"},
      {1231, "NUMERIC[]"},   {2951, "UUID[]"},      {199, "JSON[]"},    {3807, "JSONB[]"},
      {1003, "NAME[]"},      {1028, "OID[]"}};
  return names;
}

struct ConnCloser {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct ResultCloser {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ConnPtr = std::unique_ptr<PGconn, ConnCloser>;
using ResultPtr = std::unique_ptr<PGresult, ResultCloser>;

std::string clean_message(const char* message) {
  return std::string(text::trim_ascii(message ? message : ""));
}

// Timestamps as the server writes them with DateStyle ISO and TimeZone UTC; anything else stays as text.
Json pg_timestamp(std::string_view text, bool with_zone) {
  if (text.size() < 19 || text[4] != '-' || text[10] != ' ' || text[13] != ':') return std::string(text);
  std::string out = std::string(text.substr(0, 10)) + "T" + std::string(text.substr(11, 8));
  std::size_t i = 19;
  std::size_t digits_start = i;
  if (i < text.size() && text[i] == '.') {
    digits_start = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    out += fraction_part(text.substr(digits_start, i - digits_start));
  }
  auto rest = text.substr(i);
  if (with_zone) {
    if (rest != "+00" && rest != "+00:00") return std::string(text);
    out += "+00:00";
  } else if (!rest.empty()) {
    return std::string(text);
  }
  return out;
}

Json pg_time(std::string_view text) {
  if (text.size() < 8 || text[2] != ':') return std::string(text);
  std::string out(text.substr(0, 8));
  if (text.size() > 9 && text[8] == '.')
    out += fraction_part(text.substr(9));
  else if (text.size() != 8)
    return std::string(text);
  return out;
}

// `limit` bounds what is copied of a text or binary value (kept_part).
Json pg_value(Oid type, const char* data, int length, std::uint64_t limit) {
  std::string_view text(data, static_cast<std::size_t>(length));
  switch (type) {
    case INT8_OID:
    case INT4_OID:
    case INT2_OID: return std::strtoll(data, nullptr, 10);
    case FLOAT4_OID: return finite_or_null(static_cast<double>(std::strtof(data, nullptr)));
    case FLOAT8_OID: return finite_or_null(std::strtod(data, nullptr));
    case BOOL_OID: return text == "t";
    case JSON_OID:
    case JSONB_OID: {
      auto parsed = Json::parse(text, nullptr, false);
      return parsed.is_discarded() ? Json(std::string(text)) : parsed;
    }
    case TIMESTAMPTZ_OID: return pg_timestamp(text, true);
    case TIMESTAMP_OID: return pg_timestamp(text, false);
    case TIME_OID: return pg_time(text);
    case BYTEA_OID: {
      if (!text.starts_with("\\x")) return std::string(kept_part(text, limit));
      text = kept_part(text, 2 * limit + 2);  // two hex digits a byte, after "\\x"
      std::string bytes;
      bytes.reserve(text.size() / 2);
      for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
        int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
        if (hi < 0 || lo < 0) return std::string(text);
        bytes.push_back(static_cast<char>(hi * 16 + lo));
      }
      return text::base64_encode(bytes);
    }
    default:
      // Text, numeric (exact, with its scale), dates, UUIDs and every type without a converter of its own:
      // the server's text form.
      return std::string(kept_part(text, limit));
  }
}

std::string bind_text(const Bound& b) {
  switch (b.index()) {
    case 1: return std::get<bool>(b) ? "true" : "false";
    case 2: return std::to_string(std::get<std::int64_t>(b));
    case 3: {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.17g", std::get<double>(b));
      return buf;
    }
    case 4: return std::get<std::string>(b);
    default: return "";
  }
}

Oid bind_type(const Bound& b) {
  switch (b.index()) {
    case 1: return BOOL_OID;
    case 2: return INT8_OID;
    case 3: return FLOAT8_OID;
    default: return TEXT_OID;
  }
}

// Waits for the socket within the deadline; false when the deadline passed or the run was cancelled.
bool wait_socket(int fd, bool for_read, const RunContext& ctx) {
  while (!ctx.cancel.fired()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= ctx.deadline) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.deadline - now).count();
    pollfd pfd{fd, static_cast<short>(for_read ? POLLIN : POLLOUT), 0};
    int rc = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 100)));
    if (rc != 0) return true;
  }
  return false;
}

struct CancelFreer {
  void operator()(PGcancel* c) const { PQfreeCancel(c); }
};
using CancelPtr = std::unique_ptr<PGcancel, CancelFreer>;

// Asks the server to stop the connection's running statement.
void send_cancel(PGcancel* canceller) {
  char buf[256];
  if (canceller) PQcancel(canceller, buf, sizeof buf);
}

DataErrorDto failed_statement(const char* text) {
  return statement_error(clean_message(text));
}

class PostgresSession final : public SqlSession {
 public:
  PostgresSession(ConnPtr conn, PGcancel* canceller) : m_conn(std::move(conn)), m_canceller(canceller) {}

  StepResult open_session(const RunContext& ctx) override {
    m_armed.emplace(ctx.cancel, [canceller = m_canceller.get()] { send_cancel(canceller); });
    PGconn* conn = m_conn.get();
    // The server reads a bare number as milliseconds; a server that refuses the setting still runs the statement.
    ResultPtr(PQexec(conn, ("SET statement_timeout = " + std::to_string(ctx.limits.statement_timeout_ms)).c_str()));
    // Fixed text forms for the converters: UTC offsets, ISO dates and floats that read back exactly.
    ResultPtr(PQexec(conn, "SET TimeZone = 'UTC'; SET DateStyle = 'ISO, YMD'; SET extra_float_digits = 3"));
    if (ctx.read_only) {
      // A transaction block, not a session default: a procedure or DO block may COMMIT and start a new
      // transaction that is free to write, but it cannot end a block it did not open.
      ResultPtr ro(PQexec(conn, "BEGIN READ ONLY"));
      if (PQresultStatus(ro.get()) != PGRES_COMMAND_OK)
        return std::unexpected(failed_statement(PQresultErrorMessage(ro.get())));
    }
    return {};
  }

  StepResult run_statement(const Prepared& prepared, const RunContext&) override {
    std::vector<std::string> texts;
    std::vector<const char*> bind_values;
    std::vector<Oid> types;
    texts.reserve(prepared.binds.size());
    for (const auto& b : prepared.binds) {
      texts.push_back(bind_text(b));
      types.push_back(bind_type(b));
    }
    for (std::size_t k = 0; k < prepared.binds.size(); ++k) {
      bind_values.push_back(prepared.binds[k].index() == 0 ? nullptr : texts[k].c_str());
    }
    if (!PQsendQueryParams(m_conn.get(), prepared.text.c_str(), static_cast<int>(prepared.binds.size()), types.data(),
                           bind_values.data(), nullptr, nullptr, 0)) {
      return std::unexpected(failed_statement(PQerrorMessage(m_conn.get())));
    }
    PQsetSingleRowMode(m_conn.get());
    return {};
  }

  StepResult collect_rows(RowCollector& rows, const RunContext& ctx) override {
    std::vector<Oid> column_types;
    bool stopped = false;
    std::optional<DataErrorDto> failure;
    while (PGresult* raw = PQgetResult(m_conn.get())) {
      ResultPtr result(raw);
      auto status = PQresultStatus(raw);
      if (stopped) continue;
      if (status == PGRES_SINGLE_TUPLE) {
        const int n = PQnfields(raw);
        if (rows.wants_columns()) {
          std::vector<SqlColumnDto> columns;
          for (int i = 0; i < n; ++i) {
            column_types.push_back(PQftype(raw, i));
            columns.push_back({PQfname(raw, i), ""});
          }
          rows.set_columns(std::move(columns));
        }
        Json row = empty_row(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
          row[PQfname(raw, i)] = PQgetisnull(raw, 0, i) ? Json(nullptr)
                                                        : pg_value(PQftype(raw, i), PQgetvalue(raw, 0, i),
                                                                   PQgetlength(raw, 0, i), ctx.limits.max_result_bytes);
        }
        if (!rows.accumulate(std::move(row))) {
          // The rest of the result is never requested: the server stops the statement.
          stopped = true;
          send_cancel(m_canceller.get());
        }
      } else if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
        // libpq answers a copy state with a new copy result on every call, so the loop would never end; closing
        // the connection ends the COPY on the server, and nothing of it is applied.
        failure = statement_error("COPY to or from the client is not supported here; select the rows instead.");
        break;
      } else if (status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE || status == PGRES_NONFATAL_ERROR) {
        if (!failure) failure = failed_statement(PQresultErrorMessage(raw));
      }
    }
    if (failure) return std::unexpected(*failure);  // closing the connection rolls the transaction back
    if (ctx.read_only) {
      // Still inside the read-only block unless the statement itself ended it (COMMIT, ROLLBACK).
      if (PQtransactionStatus(m_conn.get()) == PQTRANS_IDLE) {
        return std::unexpected(statement_error(
            "This connection is read-only: each statement runs inside a read-only transaction, and this one "
            "ended it."));
      }
      ResultPtr(PQexec(m_conn.get(), "ROLLBACK"));
    }
    // A cancelled run is not answered with these rows, so the catalogue is not asked.
    if (ctx.cancel.fired()) return {};
    name_column_types(rows.collected().columns, column_types);
    return {};
  }

 private:
  // Column type names: the built-in table, and one catalogue lookup for the others (enums, domains, extensions).
  void name_column_types(std::vector<SqlColumnDto>& columns, const std::vector<Oid>& column_types) {
    std::set<Oid> unknown;
    for (auto oid : column_types) {
      if (!builtin_type_names().contains(oid)) unknown.insert(oid);
    }
    std::map<Oid, std::string> looked_up;
    if (!unknown.empty()) {
      std::string list = "{";
      for (auto oid : unknown) list += (list.size() > 1 ? "," : "") + std::to_string(oid);
      list += "}";
      const char* param[] = {list.c_str()};
      ResultPtr r(PQexecParams(m_conn.get(),
                               "SELECT t.oid::int8, CASE WHEN t.typelem <> 0 AND t.typlen = -1 AND e.oid IS NOT NULL "
                               "THEN upper(e.typname) || '[]' ELSE upper(t.typname) END "
                               "FROM pg_type t LEFT JOIN pg_type e ON e.oid = t.typelem WHERE t.oid = ANY($1::oid[])",
                               1, nullptr, param, nullptr, nullptr, 0));
      if (PQresultStatus(r.get()) == PGRES_TUPLES_OK) {
        for (int i = 0; i < PQntuples(r.get()); ++i) {
          looked_up[static_cast<Oid>(std::strtoul(PQgetvalue(r.get(), i, 0), nullptr, 10))] = PQgetvalue(r.get(), i, 1);
        }
      }
    }
    for (std::size_t i = 0; i < columns.size() && i < column_types.size(); ++i) {
      auto oid = column_types[i];
      if (auto it = builtin_type_names().find(oid); it != builtin_type_names().end()) {
        columns[i].type = it->second;
      } else if (auto hit = looked_up.find(oid); hit != looked_up.end()) {
        columns[i].type = hit->second;
      } else {
        columns[i].type = "OID " + std::to_string(oid);
      }
    }
  }

  // Declared in this order so the cancel action is gone before its canceller is freed and the connection closes.
  ConnPtr m_conn;
  CancelPtr m_canceller;
  std::optional<ArmedCancel> m_armed;
};

class PostgresDriver final : public SqlDriver {
 public:
  ConnectResult connect(const StringMap& config, const StringMap& secrets, const RunContext& ctx) override {
    auto settings = postgres_settings(config, secrets);
    if (!settings) return std::unexpected(settings.error());
    std::vector<const char*> keys, values;
    for (const auto& [k, v] : settings->options) {
      keys.push_back(k.c_str());
      values.push_back(v.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    ConnPtr conn(PQconnectStartParams(keys.data(), values.data(), settings->expand_dbname ? 1 : 0));
    if (!conn) return std::unexpected(connect_error("out of memory"));
    auto connect_failed = [&] { return std::unexpected(connect_error(clean_message(PQerrorMessage(conn.get())))); };
    if (PQstatus(conn.get()) == CONNECTION_BAD) return connect_failed();
    PostgresPollingStatusType poll_state = PGRES_POLLING_WRITING;
    while (poll_state != PGRES_POLLING_OK) {
      if (poll_state == PGRES_POLLING_FAILED) return connect_failed();
      if (!wait_socket(PQsocket(conn.get()), poll_state == PGRES_POLLING_READING, ctx)) {
        return std::unexpected(connect_error("connection timed out"));
      }
      poll_state = PQconnectPoll(conn.get());
    }
    // Server notices are not part of the result; libpq would print them to standard error.
    PQsetNoticeProcessor(
        conn.get(), [](void*, const char*) {}, nullptr);
    PGcancel* canceller = PQgetCancel(conn.get());
    return std::make_unique<PostgresSession>(std::move(conn), canceller);
  }
};

}  // namespace

SqlDriver& postgres_driver() {
  static PostgresDriver driver;
  return driver;
}

}  // namespace zelkor::sql
