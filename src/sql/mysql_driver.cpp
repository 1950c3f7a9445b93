#include <errmsg.h>
#include <mysql.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sql/collect.h"

namespace zelkor::sql {
namespace {

constexpr const char* SYSTEM_CA_FILE = "/etc/ssl/certs/ca-certificates.crt";
constexpr unsigned BINARY_CHARSET = 63;

struct MyOptions {
  std::string host;
  std::uint16_t port = 3306;
  std::optional<std::string> user, password, database;
  std::string ssl_mode;  // empty: the client's default
  std::string ssl_ca;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace

// mysql://user:password@host:port/database?ssl-mode=REQUIRED&ssl-ca=/path (also mariadb://).
std::optional<MyOptions> parse_mysql_url(std::string_view url) {
  MyOptions out;
  std::string_view rest;
  if (url.starts_with("mysql://"))
    rest = url.substr(8);
  else if (url.starts_with("mariadb://"))
    rest = url.substr(10);
  else
    return std::nullopt;
  std::string_view query;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  std::string_view path;
  if (auto slash = rest.find('/'); slash != std::string_view::npos) {
    path = rest.substr(slash + 1);
    rest = rest.substr(0, slash);
  }
  if (auto at = rest.rfind('@'); at != std::string_view::npos) {
    auto login = rest.substr(0, at);
    rest = rest.substr(at + 1);
    auto colon = login.find(':');
    auto user = percent_decode(login.substr(0, colon));
    if (!user) return std::nullopt;
    if (!user->empty()) out.user = *user;
    if (colon != std::string_view::npos) {
      auto password = percent_decode(login.substr(colon + 1));
      if (!password) return std::nullopt;
      out.password = *password;
    }
  }
  std::string_view host = rest, port;
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(1, close - 1);
    auto after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  auto decoded_host = percent_decode(host);
  if (!decoded_host) return std::nullopt;
  out.host = *decoded_host;
  if (!port.empty()) {
    auto parsed = port_or({{"port", std::string(port)}}, 3306);
    if (!parsed) return std::nullopt;
    out.port = *parsed;
  }
  if (!path.empty()) {
    auto db = percent_decode(path);
    if (!db) return std::nullopt;
    out.database = *db;
  }
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    auto eq = pair.find('=');
    auto key = ascii_lower(pair.substr(0, eq));
    auto value = percent_decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (!value) return std::nullopt;
    if (key == "ssl-mode" || key == "sslmode" || key == "ssl_mode") {
      // MySQL's own option values (VERIFY_IDENTITY) are accepted beside the connection's words.
      std::string word = *value;
      std::replace(word.begin(), word.end(), '_', '-');
      auto mode = mysql_ssl_mode(word);
      if (!mode) return std::nullopt;
      out.ssl_mode = *mode;
    } else if (key == "ssl-ca" || key == "sslca" || key == "ssl_ca") {
      out.ssl_ca = *value;
    }
  }
  return out;
}

namespace {

struct MysqlCloser {
  void operator()(MYSQL* m) const { mysql_close(m); }
};
using MysqlPtr = std::unique_ptr<MYSQL, MysqlCloser>;

struct Opened {
  MysqlPtr conn;
  unsigned code = 0;
  std::string error;
};

Opened open_connection(const MyOptions& o, unsigned timeout_s) {
  Opened out;
  out.conn.reset(mysql_init(nullptr));
  MYSQL* m = out.conn.get();
  if (!m) {
    out.error = "out of memory";
    return out;
  }
  unsigned timeout = std::max(1u, timeout_s);
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  unsigned io_timeout = timeout + 5;
  mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &io_timeout);
  mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &io_timeout);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  my_bool yes = 1, no = 0;
  if (o.ssl_mode == "PREFERRED") {
    mysql_ssl_set(m, nullptr, nullptr, o.ssl_ca.empty() ? nullptr : o.ssl_ca.c_str(), nullptr, nullptr);
    mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &no);
  } else if (o.ssl_mode == "REQUIRED") {
    mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &yes);
    mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &no);
  } else if (o.ssl_mode == "VERIFY_CA" || o.ssl_mode == "VERIFY_IDENTITY") {
    // The client also checks the host name, so VERIFY_CA is as strict as VERIFY_IDENTITY.
    mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &yes);
    mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &yes);
    mysql_options(m, MYSQL_OPT_SSL_CA, o.ssl_ca.empty() ? SYSTEM_CA_FILE : o.ssl_ca.c_str());
  }
  if (!mysql_real_connect(m, o.host.c_str(), o.user ? o.user->c_str() : nullptr,
                          o.password ? o.password->c_str() : nullptr, o.database ? o.database->c_str() : nullptr,
                          o.port, nullptr, 0)) {
    out.code = mysql_errno(m);
    out.error = mysql_error(m);
    out.conn.reset();
  }
  return out;
}

DataErrorDto connect_error(const Opened& opened) {
  // "Unknown server host" names no lookup word of its own.
  return classify_error(opened.error, opened.code == CR_UNKNOWN_HOST ? "failed to lookup address" : "",
                        Phase::Connecting, "connect to the database");
}

std::string type_name(const MYSQL_FIELD& f) {
  const bool binary = f.charsetnr == BINARY_CHARSET;
  const bool is_unsigned = (f.flags & UNSIGNED_FLAG) != 0;
  auto with_sign = [&](std::string name) { return is_unsigned ? name + " UNSIGNED" : name; };
  switch (f.type) {
    case MYSQL_TYPE_TINY: return with_sign("TINYINT");
    case MYSQL_TYPE_SHORT: return with_sign("SMALLINT");
    case MYSQL_TYPE_INT24: return with_sign("MEDIUMINT");
    case MYSQL_TYPE_LONG: return with_sign("INT");
    case MYSQL_TYPE_LONGLONG: return with_sign("BIGINT");
    case MYSQL_TYPE_FLOAT: return "FLOAT";
    case MYSQL_TYPE_DOUBLE: return "DOUBLE";
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL: return "DECIMAL";
    case MYSQL_TYPE_NULL: return "NULL";
    case MYSQL_TYPE_TIMESTAMP: return "TIMESTAMP";
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE: return "DATE";
    case MYSQL_TYPE_TIME: return "TIME";
    case MYSQL_TYPE_DATETIME: return "DATETIME";
    case MYSQL_TYPE_YEAR: return "YEAR";
    case MYSQL_TYPE_BIT: return "BIT";
    case MYSQL_TYPE_JSON: return "JSON";
    case MYSQL_TYPE_ENUM: return "ENUM";
    case MYSQL_TYPE_SET: return "SET";
    case MYSQL_TYPE_GEOMETRY: return "GEOMETRY";
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING: return binary ? "VARBINARY" : "VARCHAR";
    case MYSQL_TYPE_STRING:
      if (f.flags & ENUM_FLAG) return "ENUM";
      if (f.flags & SET_FLAG) return "SET";
      return binary ? "BINARY" : "CHAR";
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB: {
      // The server reports every blob as BLOB; the length tells the size class.
      std::string size = f.length <= 255 ? "TINY" : f.length <= 65535 ? "" : f.length <= 16777215 ? "MEDIUM" : "LONG";
      if (!binary && f.length > 0) {
        // Text lengths are in bytes of the character set (up to 4 per character).
        auto chars = f.length / 4;
        size = chars <= 255 ? "TINY" : chars <= 65535 ? "" : chars <= 16777215 ? "MEDIUM" : "LONG";
      }
      return size + (binary ? "BLOB" : "TEXT");
    }
    default: return "UNKNOWN";
  }
}

bool is_json_field(const MYSQL_FIELD& f) {
  if (f.type == MYSQL_TYPE_JSON) return true;
  MARIADB_CONST_STRING attr{};
  if (mariadb_field_attr(&attr, &f, MARIADB_FIELD_ATTR_FORMAT_NAME) == 0 && attr.str) {
    return std::string_view(attr.str, attr.length) == "json";
  }
  return false;
}

enum class Kind { Int, Float, Double, Time, Bytes };

struct Column {
  Kind kind;
  MYSQL_FIELD field;
  bool json = false;
  std::int64_t integer = 0;
  float f = 0;
  double d = 0;
  MYSQL_TIME time{};
  std::vector<char> bytes;
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;
};

Json time_value(const Column& c) {
  const MYSQL_TIME& t = c.time;
  const auto nanos = static_cast<std::uint32_t>(t.second_part * 1000);
  switch (c.field.type) {
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      if (t.month == 0 || t.day == 0) return iso_date(static_cast<int>(t.year), t.month, t.day);
      return iso_date(static_cast<int>(t.year), t.month, t.day);
    case MYSQL_TYPE_TIME: {
      unsigned hours = t.day * 24 + t.hour;
      if (t.neg || hours >= 24) {
        // Durations beyond a time of day keep MySQL's own text form.
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s%02u:%02u:%02u", t.neg ? "-" : "", hours, t.minute, t.second);
        std::string text = buf;
        if (nanos) text += fraction_part(std::to_string(1000000000u + nanos).substr(1));
        return text;
      }
      return iso_time(hours, t.minute, t.second, nanos);
    }
    default: {
      auto text = iso_naive_date_time(static_cast<int>(t.year), t.month, t.day, t.hour, t.minute, t.second, nanos);
      if (t.month == 0 || t.day == 0) return text;  // a zero date is no instant
      return c.field.type == MYSQL_TYPE_TIMESTAMP ? text + "+00:00" : text;
    }
  }
}

Json column_value(const Column& c) {
  if (c.is_null) return nullptr;
  const bool is_unsigned = (c.field.flags & UNSIGNED_FLAG) != 0;
  switch (c.kind) {
    case Kind::Int:
      if (is_unsigned) return static_cast<std::uint64_t>(c.integer);
      return c.integer;
    case Kind::Float: return finite_or_null(static_cast<double>(c.f));
    case Kind::Double: return finite_or_null(c.d);
    case Kind::Time: return time_value(c);
    case Kind::Bytes: {
      std::string_view data(c.bytes.data(), std::min<std::size_t>(c.length, c.bytes.size()));
      if (c.field.type == MYSQL_TYPE_BIT) {
        std::uint64_t v = 0;
        for (char ch : data) v = (v << 8) | static_cast<unsigned char>(ch);
        return v;
      }
      if (c.json) {
        auto parsed = Json::parse(data, nullptr, false);
        if (!parsed.is_discarded()) return parsed;
      }
      const bool text = c.field.charsetnr != BINARY_CHARSET || c.field.type == MYSQL_TYPE_NEWDECIMAL ||
                        c.field.type == MYSQL_TYPE_DECIMAL;
      if (text) return std::string(data);
      return base64_encode(data);
    }
  }
  return nullptr;
}

}  // namespace

RunResult run_mysql(const StringMap& config, const StringMap& secrets, const Prepared& prepared, RunContext& ctx) {
  MyOptions options;
  std::optional<std::string> dsn;
  if (!secrets.empty()) dsn = first_present(secrets, {"dsn", "connectionString", "url"});
  if (dsn) {
    auto parsed = parse_mysql_url(*dsn);
    if (!parsed) return std::unexpected(config_error("The stored connection string is not a valid MySQL DSN."));
    options = *parsed;
  } else {
    auto host = config_entry(config, "host");
    if (!host) return std::unexpected(config_error(std::string(NO_HOST)));
    auto port = port_or(config, 3306);
    if (!port) return std::unexpected(port.error());
    options.host = *host;
    options.port = *port;
    options.database = config_entry(config, "database");
    options.user = login_user(config, secrets);
    options.password = first_present(secrets, {"password", "pass"});
    if (auto word = config_entry(config, "sslMode")) {
      auto mode = mysql_ssl_mode(*word);
      if (!mode) return std::unexpected(mode.error());
      options.ssl_mode = *mode;
    }
  }

  auto left_s = [&] {
    auto left = std::chrono::duration_cast<std::chrono::seconds>(ctx.deadline - std::chrono::steady_clock::now());
    return static_cast<unsigned>(std::max<long long>(1, left.count() + 1));
  };
  auto opened = open_connection(options, left_s());
  if (!opened.conn) return std::unexpected(connect_error(opened));
  MYSQL* m = opened.conn.get();
  const int fd = static_cast<int>(mysql_get_socket(m));
  const unsigned long thread_id = mysql_thread_id(m);

  // A real cancel: KILL QUERY from a second connection stops the statement on the server, and shutting the
  // socket down releases a client that is waiting for rows.
  ctx.cancel.arm([options, fd, thread_id] {
    auto killer = open_connection(options, 3);
    if (killer.conn) mysql_query(killer.conn.get(), ("KILL QUERY " + std::to_string(thread_id)).c_str());
    ::shutdown(fd, SHUT_RDWR);
  });
  struct Disarm {
    CancelSlot& slot;
    ~Disarm() { slot.disarm(); }
  } disarm{ctx.cancel};

  // Server-side time-outs (MySQL in ms, MariaDB in seconds); a server without them still runs the statement.
  const auto ms = ctx.limits.statement_timeout_ms;
  mysql_query(m, ("SET SESSION max_execution_time = " + std::to_string(ms)).c_str());
  mysql_query(m, ("SET SESSION max_statement_time = " + std::to_string(ms / 1000) + "." +
                  std::to_string(1000 + ms % 1000).substr(1))
                     .c_str());
  // TIMESTAMP values arrive in UTC.
  mysql_query(m, "SET time_zone = '+00:00'");
  if (ctx.read_only && mysql_query(m, "SET SESSION TRANSACTION READ ONLY") != 0) {
    return std::unexpected(classify_error(mysql_error(m), "", Phase::Statement, "run the statement"));
  }

  struct StmtCloser {
    void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
  };
  std::unique_ptr<MYSQL_STMT, StmtCloser> stmt(mysql_stmt_init(m));
  auto stmt_failed = [&] {
    return std::unexpected(classify_error(mysql_stmt_error(stmt.get()), "", Phase::Statement, "run the statement"));
  };
  if (!stmt) return std::unexpected(classify_error(mysql_error(m), "", Phase::Statement, "run the statement"));
  if (mysql_stmt_prepare(stmt.get(), prepared.text.data(), prepared.text.size()) != 0) return stmt_failed();
  if (mysql_stmt_param_count(stmt.get()) != prepared.binds.size()) {
    return std::unexpected(
        config_error("The statement holds a ? placeholder that no parameter fills. Write parameters as :name."));
  }

  std::vector<MYSQL_BIND> params(prepared.binds.size());
  std::vector<std::int64_t> ints(prepared.binds.size());
  std::vector<double> doubles(prepared.binds.size());
  std::vector<char> bools(prepared.binds.size());
  for (std::size_t k = 0; k < prepared.binds.size(); ++k) {
    auto& p = params[k];
    std::memset(&p, 0, sizeof p);
    const auto& b = prepared.binds[k];
    switch (b.index()) {
      case 0: p.buffer_type = MYSQL_TYPE_NULL; break;
      case 1:
        bools[k] = std::get<bool>(b) ? 1 : 0;
        p.buffer_type = MYSQL_TYPE_TINY;
        p.buffer = &bools[k];
        break;
      case 2:
        ints[k] = std::get<std::int64_t>(b);
        p.buffer_type = MYSQL_TYPE_LONGLONG;
        p.buffer = &ints[k];
        break;
      case 3:
        doubles[k] = std::get<double>(b);
        p.buffer_type = MYSQL_TYPE_DOUBLE;
        p.buffer = &doubles[k];
        break;
      default: {
        const auto& s = std::get<std::string>(b);
        p.buffer_type = MYSQL_TYPE_STRING;
        p.buffer = const_cast<char*>(s.data());
        p.buffer_length = s.size();
      }
    }
  }
  if (!params.empty() && mysql_stmt_bind_param(stmt.get(), params.data())) return stmt_failed();
  if (mysql_stmt_execute(stmt.get()) != 0) return stmt_failed();

  RowCollector collector(ctx.limits);
  MYSQL_RES* meta = mysql_stmt_result_metadata(stmt.get());
  if (!meta) return collector.take();  // no result set: an update, an insert
  struct MetaCloser {
    MYSQL_RES* r;
    ~MetaCloser() { mysql_free_result(r); }
  } meta_closer{meta};
  const unsigned n = mysql_num_fields(meta);
  MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  std::vector<Column> columns(n);
  std::vector<MYSQL_BIND> binds(n);
  auto bind_column = [&](unsigned i) {
    auto& c = columns[i];
    auto& b = binds[i];
    std::memset(&b, 0, sizeof b);
    b.is_null = &c.is_null;
    b.error = &c.error;
    b.length = &c.length;
    switch (c.kind) {
      case Kind::Int:
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &c.integer;
        b.is_unsigned = (c.field.flags & UNSIGNED_FLAG) != 0;
        break;
      case Kind::Float:
        b.buffer_type = MYSQL_TYPE_FLOAT;
        b.buffer = &c.f;
        break;
      case Kind::Double:
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &c.d;
        break;
      case Kind::Time:
        b.buffer_type = c.field.type;
        b.buffer = &c.time;
        b.buffer_length = sizeof c.time;
        break;
      case Kind::Bytes:
        b.buffer_type = MYSQL_TYPE_BLOB;
        b.buffer = c.bytes.data();
        b.buffer_length = c.bytes.size();
        break;
    }
  };
  std::vector<SqlColumnDto> column_list;
  for (unsigned i = 0; i < n; ++i) {
    auto& c = columns[i];
    c.field = fields[i];
    switch (c.field.type) {
      case MYSQL_TYPE_TINY:
      case MYSQL_TYPE_SHORT:
      case MYSQL_TYPE_INT24:
      case MYSQL_TYPE_LONG:
      case MYSQL_TYPE_LONGLONG:
      case MYSQL_TYPE_YEAR: c.kind = Kind::Int; break;
      case MYSQL_TYPE_FLOAT: c.kind = Kind::Float; break;
      case MYSQL_TYPE_DOUBLE: c.kind = Kind::Double; break;
      case MYSQL_TYPE_DATE:
      case MYSQL_TYPE_TIME:
      case MYSQL_TYPE_DATETIME:
      case MYSQL_TYPE_TIMESTAMP: c.kind = Kind::Time; break;
      default: c.kind = Kind::Bytes; c.bytes.resize(256);
    }
    c.json = is_json_field(c.field);
    column_list.push_back({std::string(c.field.name, c.field.name_length), c.json ? "JSON" : type_name(c.field)});
    bind_column(i);
  }
  if (mysql_stmt_bind_result(stmt.get(), binds.data())) return stmt_failed();

  bool stopped = false;
  while (true) {
    int rc = mysql_stmt_fetch(stmt.get());
    if (rc == MYSQL_NO_DATA) break;
    if (rc == 1) return stmt_failed();
    bool rebind = false;
    for (unsigned i = 0; i < n; ++i) {
      auto& c = columns[i];
      if (c.kind == Kind::Bytes && !c.is_null && c.length > c.bytes.size()) {
        c.bytes.resize(c.length);
        bind_column(i);
        if (mysql_stmt_fetch_column(stmt.get(), &binds[i], i, 0)) return stmt_failed();
        rebind = true;
      }
    }
    if (rebind && mysql_stmt_bind_result(stmt.get(), binds.data())) return stmt_failed();
    if (collector.wants_columns()) collector.set_columns(column_list);
    Json row = Json::object();
    for (unsigned i = 0; i < n; ++i) row[column_list[i].name] = column_value(columns[i]);
    if (!collector.accumulate(std::move(row))) {
      stopped = true;
      break;
    }
  }
  if (stopped) {
    // Closing would otherwise read every remaining row; the server stops when the socket goes.
    ::shutdown(fd, SHUT_RDWR);
  }
  if (ctx.cancel.fired())
    return std::unexpected(classify_error("statement timeout", "", Phase::Statement, "run the statement"));
  return collector.take();
}

}  // namespace zelkor::sql
