/*
 * Runs statements on MySQL and MariaDB servers through the C client library and turns their
 * results into JSON rows. Connecting yields a session whose steps must run in order: the first
 * arms the cancel action and sets the session limits, the second prepares, binds and executes, and
 * the third fetches rows into per-column buffers that grow when a value does not fit. The client
 * library keeps raw pointers to parameter and column buffers, so much of the code is about keeping
 * those alive and up to date. Failed steps hand an error value back to the caller.
 */
#include <errmsg.h>
#include <mysql.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/text.h"
#include "sql/connection_settings.h"
#include "sql/driver.h"
#include "sql/driver_error.h"

namespace zelkor::sql {
namespace {

// The character set number the server gives for raw bytes. It separates BLOB from TEXT and base64
// output from plain text, but numeric columns carry it too, hence the DECIMAL exception in
// column_value.
constexpr unsigned BINARY_CHARSET = 63;

struct MysqlCloser {
  void operator()(MYSQL* m) const { mysql_close(m); }
};
using MysqlPtr = std::unique_ptr<MYSQL, MysqlCloser>;

// Either conn is set, or it is null and error says why. The code stays 0 when the failure was
// found here and not reported by the client library.
struct Opened {
  MysqlPtr conn;
  unsigned code = 0;
  std::string error;
};

// Serves both the session's own connection and the short-lived one that sends KILL QUERY. All
// options have to be set before mysql_real_connect, which is when they take effect.
Opened open_connection(const MysqlSettings& o, unsigned timeout_s) {
  Opened out;
  out.conn.reset(mysql_init(nullptr));
  MYSQL* m = out.conn.get();
  if (!m) {
    out.error = "out of memory";
    return out;
  }
  unsigned timeout = std::max(1u, timeout_s);
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  // Reads and writes may wait 5 seconds longer than the connect: with 10 seconds left the limits
  // are 10 and 15, and with 0 left they are 1 and 6.
  unsigned io_timeout = timeout + 5;
  mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &io_timeout);
  mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &io_timeout);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  my_bool yes = 1, no = 0;
  const bool requires_tls = o.ssl_mode == "REQUIRED" || o.ssl_mode == "VERIFY_CA" || o.ssl_mode == "VERIFY_IDENTITY";
  // PREFERRED asks for TLS but accepts a plain connection, because requires_tls is false for it. A
  // mode not named in these branches leaves the TLS options untouched.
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
    // Code and text are copied before the reset, because the message belongs to the handle that
    // the reset frees.
    out.code = mysql_errno(m);
    out.error = mysql_error(m);
    out.conn.reset();
  } else if (requires_tls && mysql_get_ssl_cipher(m) == nullptr) {
    // The client library logs in over plain text when the server offers no TLS, whatever was enforced.
    out.error = "the server does not offer TLS, and this connection's sslMode requires it";
    // The login has already succeeded at this point; dropping the connection keeps any statement
    // from being sent over plain text.
    out.conn.reset();
  }
  return out;
}

DataErrorDto refused_login(const Opened& opened) {
  // "Unknown server host" names no lookup word of its own.
  return connect_error(opened.error, opened.code == CR_UNKNOWN_HOST ? "failed to lookup address" : "");
}

// Rebuilds the SQL type name from the wire type plus flags, character set and length, because one
// wire type can stand for several SQL types.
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
      // ENUM and SET columns can arrive as plain strings marked only by a flag, so the flags are
      // tested before the character set.
      if (f.flags & ENUM_FLAG) return "ENUM";
      if (f.flags & SET_FLAG) return "SET";
      return binary ? "BINARY" : "CHAR";
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB: {
      // The server reports every blob as BLOB; the length tells the size class.
      std::string size = f.length <= 255 ? "TINY" : f.length <= 65535 ? "" : f.length <= 16777215 ? "MEDIUM" : "LONG";
      // A length of 262140 bytes means 65535 characters and gives TEXT, where the byte count alone
      // would give MEDIUMTEXT. Likewise 1020 bytes means 255 characters and gives TINYTEXT.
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

// MySQL has a wire type for JSON, while MariaDB sends it as text and names the format in an extra
// field attribute. The attribute carries its own length, which is used instead of relying on a
// terminator.
bool is_json_field(const MYSQL_FIELD& f) {
  if (f.type == MYSQL_TYPE_JSON) return true;
  MARIADB_CONST_STRING attr{};
  if (mariadb_field_attr(&attr, &f, MARIADB_FIELD_ATTR_FORMAT_NAME) == 0 && attr.str) {
    return std::string_view(attr.str, attr.length) == "json";
  }
  return false;
}

// How a value is buffered. kind_of chooses it, and bind_column and column_value both switch on it,
// so a new kind needs a case in each.
enum class Kind { Int, Float, Double, Time, Bytes };

// One result column and the places the client writes its value to. The bindings hold raw pointers
// to these members, so a Column must not move once it is bound.
struct Column {
  Kind kind;
  // A shallow copy: its pointers lead into the result metadata, which collect_rows keeps until it
  // returns.
  MYSQL_FIELD field;
  bool json = false;
  std::int64_t integer = 0;
  float f = 0;
  double d = 0;
  MYSQL_TIME time{};
  std::vector<char> bytes;
  // Receives the value's full length even when the buffer is smaller, which is how collect_rows
  // notices a cut value.
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;
};

Json time_value(const Column& c) {
  const MYSQL_TIME& t = c.time;
  // The client gives microseconds, so 250000 becomes 250000000; the largest result, 999999000,
  // fits in 32 bits.
  const auto nanos = static_cast<std::uint32_t>(t.second_part * 1000);
  switch (c.field.type) {
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      if (t.month == 0 || t.day == 0) return iso_date(static_cast<int>(t.year), t.month, t.day);
      return iso_date(static_cast<int>(t.year), t.month, t.day);
    case MYSQL_TYPE_TIME: {
      // A TIME is a duration and may come as days plus hours: day 1 and hour 2 make 26, which
      // takes the text form "26:00:00".
      unsigned hours = t.day * 24 + t.hour;
      if (t.neg || hours >= 24) {
        // Durations beyond a time of day keep MySQL's own text form.
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s%02u:%02u:%02u", t.neg ? "-" : "", hours, t.minute, t.second);
        std::string text = buf;
        // Adding a billion and dropping the first digit pads to nine digits: 5000000 becomes
        // "005000000".
        if (nanos) text += fraction_part(std::to_string(1000000000u + nanos).substr(1));
        return text;
      }
      return iso_time(hours, t.minute, t.second, nanos);
    }
    default: {
      auto text = iso_naive_date_time(static_cast<int>(t.year), t.month, t.day, t.hour, t.minute, t.second, nanos);
      if (t.month == 0 || t.day == 0) return text;  // a zero date is no instant
      // The UTC offset holds because open_session sets the session time zone to +00:00. A DATETIME
      // has no zone, so none is added.
      return c.field.type == MYSQL_TYPE_TIMESTAMP ? text + "+00:00" : text;
    }
  }
}

Json column_value(const Column& c) {
  // Tested first, because the buffers may still hold the value of an earlier row.
  if (c.is_null) return nullptr;
  const bool is_unsigned = (c.field.flags & UNSIGNED_FLAG) != 0;
  switch (c.kind) {
    case Kind::Int:
      // The 64 bits are the same for both signs, so the cast restores large values:
      // 18446744073709551615 is stored as -1 and comes back whole.
      if (is_unsigned) return static_cast<std::uint64_t>(c.integer);
      return c.integer;
    case Kind::Float: return finite_or_null(static_cast<double>(c.f));
    case Kind::Double: return finite_or_null(c.d);
    case Kind::Time: return time_value(c);
    case Kind::Bytes: {
      // The length can exceed the buffer when collect_rows fetched only part of a value, so the
      // view is held to the bytes present.
      std::string_view data(c.bytes.data(), std::min<std::size_t>(c.length, c.bytes.size()));
      if (c.field.type == MYSQL_TYPE_BIT) {
        std::uint64_t v = 0;
        // BIT values arrive with the high byte first: bytes 1 and 2 give 258. Without the unsigned
        // cast, a byte of 0x80 or more could be sign-extended over the bits already gathered.
        for (char ch : data) v = (v << 8) | static_cast<unsigned char>(ch);
        return v;
      }
      if (c.json) {
        // Parsing reports bad input as a discarded value and does not throw; such a document then
        // goes out as text or base64.
        auto parsed = Json::parse(data, nullptr, false);
        if (!parsed.is_discarded()) return parsed;
      }
      // A DECIMAL arrives as digits under the binary character set. It stays a string, which
      // avoids base64 and the rounding of a double.
      const bool text = c.field.charsetnr != BINARY_CHARSET || c.field.type == MYSQL_TYPE_NEWDECIMAL ||
                        c.field.type == MYSQL_TYPE_DECIMAL;
      if (text) return std::string(data);
      return text::base64_encode(data);
    }
  }
  return nullptr;
}

struct StmtCloser {
  void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
using StmtPtr = std::unique_ptr<MYSQL_STMT, StmtCloser>;

// The column's buffer kind: what the client converts its value into.
Kind kind_of(const MYSQL_FIELD& field) {
  switch (field.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR: return Kind::Int;
    case MYSQL_TYPE_FLOAT: return Kind::Float;
    case MYSQL_TYPE_DOUBLE: return Kind::Double;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP: return Kind::Time;
    // Types without a case, such as DECIMAL, BIT, JSON and the blobs, are fetched as bytes and
    // interpreted later in column_value.
    default: return Kind::Bytes;
  }
}

// Points the result binding at the column's buffer.
void bind_column(Column& c, MYSQL_BIND& b) {
  // Cleared first so that no field is left undefined. Calling this again after a resize is
  // expected, since the buffer's address and size both change.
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
      // Binding under the column's own type makes the client fill the MYSQL_TIME without
      // converting between date and time types.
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
}

// Parameter bindings and the values they point at; kept together so the pointers stay valid.
struct ParamBinds {
  std::vector<MYSQL_BIND> params;
  std::vector<std::int64_t> ints;
  std::vector<double> doubles;
  // Held as char because the packed elements of a vector of bool have no address to bind.
  std::vector<char> bools;

  // Each vector gets its full size before any address is taken, so no later growth moves a value.
  // A copy of this object would still point into the original's vectors.
  explicit ParamBinds(const std::vector<Bound>& binds)
      : params(binds.size()), ints(binds.size()), doubles(binds.size()), bools(binds.size()) {
    for (std::size_t k = 0; k < binds.size(); ++k) {
      auto& p = params[k];
      std::memset(&p, 0, sizeof p);
      const auto& b = binds[k];
      // The cases follow the order of the alternatives in Bound: null, bool, integer, double, then
      // string. Reordering that variant would make std::get throw here.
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
          // The text is not copied, so the bound strings must outlive the execute call. The cast
          // is needed because the binding takes a non-const pointer.
          p.buffer = const_cast<char*>(s.data());
          p.buffer_length = s.size();
        }
      }
    }
  }
};

class MysqlSession final : public SqlSession {
 public:
  // Socket and thread id are read from m_conn, not from the moved-from parameter. This works
  // because members are initialised in declaration order and m_conn comes before both.
  MysqlSession(MysqlSettings settings, MysqlPtr conn)
      : m_settings(std::move(settings)),
        m_conn(std::move(conn)),
        m_fd(static_cast<int>(mysql_get_socket(m_conn.get()))),
        m_thread_id(mysql_thread_id(m_conn.get())) {}

  StepResult open_session(const RunContext& ctx) override {
    // A real cancel: KILL QUERY from a second connection stops the statement on the server, and shutting the
    // socket down releases a client that is waiting for rows.
    m_armed.emplace(ctx.cancel, [settings = m_settings, fd = m_fd, thread_id = m_thread_id] {
      // The action holds copies of what it needs and never touches the session's own handle, which
      // may be busy in a blocking call. If this connection fails, the socket is still shut down.
      auto killer = open_connection(settings, 3);
      if (killer.conn) mysql_query(killer.conn.get(), ("KILL QUERY " + std::to_string(thread_id)).c_str());
      ::shutdown(fd, SHUT_RDWR);
    });
    MYSQL* m = m_conn.get();
    // Server-side time-outs (MySQL in ms, MariaDB in seconds); a server without them still runs the statement.
    const auto ms = ctx.limits.statement_timeout_ms;
    mysql_query(m, ("SET SESSION max_execution_time = " + std::to_string(ms)).c_str());
    // Adding 1000 and dropping the first digit keeps leading zeros: 1500 ms becomes 1.500 and 50
    // ms becomes 0.050.
    mysql_query(m, ("SET SESSION max_statement_time = " + std::to_string(ms / 1000) + "." +
                    std::to_string(1000 + ms % 1000).substr(1))
                       .c_str());
    // TIMESTAMP values arrive in UTC.
    mysql_query(m, "SET time_zone = '+00:00'");
    // Unlike the settings above, a failure here ends the step, because going on would let a
    // read-only run write.
    if (ctx.read_only && mysql_query(m, "SET SESSION TRANSACTION READ ONLY") != 0) {
      return std::unexpected(statement_error(mysql_error(m)));
    }
    return {};
  }

  StepResult run_statement(const Prepared& prepared, const RunContext&) override {
    m_stmt.reset(mysql_stmt_init(m_conn.get()));
    // There is no statement to ask for a message yet, so the connection's error is used instead of
    // failed().
    if (!m_stmt) return std::unexpected(statement_error(mysql_error(m_conn.get())));
    if (mysql_stmt_prepare(m_stmt.get(), prepared.text.data(), prepared.text.size()) != 0) return failed();
    // Has to come before binding: the client reads one MYSQL_BIND per placeholder, and a shorter
    // array would be read past its end.
    if (mysql_stmt_param_count(m_stmt.get()) != prepared.binds.size()) {
      return std::unexpected(unfilled_placeholder_error());
    }
    // Must live until execute returns, since the values are read through its pointers.
    ParamBinds binds(prepared.binds);
    if (!binds.params.empty() && mysql_stmt_bind_param(m_stmt.get(), binds.params.data())) return failed();
    if (mysql_stmt_execute(m_stmt.get()) != 0) return failed();
    return {};
  }

  StepResult collect_rows(RowCollector& rows, const RunContext& ctx) override {
    MYSQL_RES* meta = mysql_stmt_result_metadata(m_stmt.get());
    if (!meta) return {};  // no result set: an update, an insert
    struct MetaCloser {
      MYSQL_RES* r;
      ~MetaCloser() { mysql_free_result(r); }
    } meta_closer{meta};
    const unsigned n = mysql_num_fields(meta);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    std::vector<Column> columns(n);
    std::vector<MYSQL_BIND> binds(n);
    std::vector<SqlColumnDto> column_list;
    for (unsigned i = 0; i < n; ++i) {
      auto& c = columns[i];
      c.field = fields[i];
      c.kind = kind_of(c.field);
      // A starting size for short values. Longer ones are fetched again below, and the grown
      // buffer is kept for later rows.
      if (c.kind == Kind::Bytes) c.bytes.resize(256);
      c.json = is_json_field(c.field);
      // The JSON flag goes first because type_name would report MariaDB's JSON columns as a text
      // type.
      column_list.push_back({std::string(c.field.name, c.field.name_length), c.json ? "JSON" : type_name(c.field)});
      bind_column(c, binds[i]);
    }
    if (mysql_stmt_bind_result(m_stmt.get(), binds.data())) return failed();

    bool stopped = false;
    while (true) {
      int rc = mysql_stmt_fetch(m_stmt.get());
      if (rc == MYSQL_NO_DATA) break;
      // A truncated fetch returns a different code and carries on, so that the loop below can
      // fetch the cut values again.
      if (rc == 1) return failed();
      bool rebind = false;
      for (unsigned i = 0; i < n; ++i) {
        auto& c = columns[i];
        if (c.kind != Kind::Bytes || c.is_null) continue;
        // A JSON document is read whole (its compact form may be shorter); other values only as far as a row can
        // show them (kept_part).
        const std::size_t wanted =
            c.json ? c.length
                   : static_cast<std::size_t>(std::min<std::uint64_t>(c.length, ctx.limits.max_result_bytes));
        // With a limit of 1000 bytes, a text of 5000 grows the buffer from 256 to 1000 and is read
        // again from offset 0; the rest is never copied.
        if (wanted > c.bytes.size()) {
          c.bytes.resize(wanted);
          bind_column(c, binds[i]);
          if (mysql_stmt_fetch_column(m_stmt.get(), &binds[i], i, 0)) return failed();
          rebind = true;
        }
      }
      // The statement still holds the old buffer addresses, and the next fetch would write to
      // freed memory without this.
      if (rebind && mysql_stmt_bind_result(m_stmt.get(), binds.data())) return failed();
      // Reached only after a row has been fetched, so a result without rows sets no columns here.
      if (rows.wants_columns()) rows.set_columns(column_list);
      Json row = empty_row(n);
      for (unsigned i = 0; i < n; ++i) row[column_list[i].name] = column_value(columns[i]);
      if (!rows.accumulate(std::move(row))) {
        stopped = true;
        break;
      }
    }
    // The connection cannot carry another statement after this.
    if (stopped) {
      // Closing would otherwise read every remaining row; the server stops when the socket goes.
      ::shutdown(m_fd, SHUT_RDWR);
    }
    return {};
  }

 private:
  // Needs a live m_stmt, because the message is read from the statement.
  std::unexpected<DataErrorDto> failed() const {
    return std::unexpected(statement_error(mysql_stmt_error(m_stmt.get())));
  }

  MysqlSettings m_settings;
  // Declared in this order so the statement closes first, then the cancel action goes, then the connection.
  MysqlPtr m_conn;
  // Borrowed from m_conn, which closes it; the session itself only shuts it down.
  int m_fd;
  unsigned long m_thread_id;
  // Has to go before m_conn closes the socket, or a late cancel could shut down an unrelated
  // descriptor that was given the same number.
  std::optional<ArmedCancel> m_armed;
  StmtPtr m_stmt;
};

class MysqlDriver final : public SqlDriver {
 public:
  ConnectResult connect(const StringMap& config, const StringMap& secrets, const RunContext& ctx) override {
    auto settings = mysql_settings(config, secrets);
    if (!settings) return std::unexpected(settings.error());
    // The connect limit is the time left for the whole run, so slow earlier steps shorten it.
    auto opened = open_connection(*settings, static_cast<unsigned>(seconds_left(ctx)));
    if (!opened.conn) return std::unexpected(refused_login(opened));
    // The settings move into the session because its cancel action needs them to log in a second
    // time.
    return std::make_unique<MysqlSession>(std::move(*settings), std::move(opened.conn));
  }
};

}  // namespace

SqlDriver& mysql_driver() {
  // Created on the first call and shared from then on; the driver has no data members, so callers
  // share no state through it.
  static MysqlDriver driver;
  return driver;
}

}  // namespace zelkor::sql
