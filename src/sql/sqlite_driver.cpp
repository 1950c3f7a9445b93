/*
 * Runs one SQL statement on an SQLite file or in-memory database behind the driver interface. The
 * driver opens the handle and passes it to a session, whose steps must run in order: open_session
 * sets read-only mode and arms cancellation, run_statement compiles the text and binds values, and
 * collect_rows executes it and turns rows into JSON. The session owns the handle and the
 * statement, and keeps a flag through which a refused ATTACH is explained whichever step it fails
 * in.
 */
#include <sqlite3.h>

#include <cctype>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "lib/text.h"
#include "sql/connection_settings.h"
#include "sql/driver.h"
#include "sql/driver_error.h"

namespace zelkor::sql {
namespace {

struct DbCloser {
  // The v2 close tolerates statements that are not finalised yet, and a null handle.
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtCloser {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using DbPtr = std::unique_ptr<sqlite3, DbCloser>;
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtCloser>;

bool is_memory_name(std::string_view path) {
  return path == ":memory:" || path == "file::memory:" || path == "sqlite::memory:";
}

// The type named by the column's declaration, by SQLite's affinity rules; empty when there is none.
std::string declared_type(const char* decl) {
  if (!decl || !*decl) return "";
  std::string upper;
  for (const char* p = decl; *p; ++p) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  auto has = [&](std::string_view w) { return upper.find(w) != std::string::npos; };
  // These are substring tests, so their order decides the result. TIMESTAMP contains TIME and
  // DATETIME contains DATE, so both must be matched before the shorter words. VARCHAR(20) contains
  // CHAR and becomes TEXT.
  if (has("BOOL")) return "BOOLEAN";
  if (has("DATETIME") || has("TIMESTAMP")) return "DATETIME";
  if (has("INT")) return "INTEGER";
  if (has("CHAR") || has("CLOB") || has("TEXT")) return "TEXT";
  if (has("BLOB")) return "BLOB";
  if (has("REAL") || has("FLOA") || has("DOUB")) return "REAL";
  if (has("DATE")) return "DATE";
  if (has("TIME")) return "TIME";
  return "NUMERIC";
}

std::string storage_type(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

// `limit` bounds what is copied of a text or binary value (kept_part).
Json column_value(sqlite3_stmt* stmt, int i, std::uint64_t limit) {
  // The type is read first, because fetching a value as text or blob can convert it and leave the
  // reported type undefined.
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: return sqlite3_column_int64(stmt, i);
    // JSON has no infinity, so a value such as 9e999 becomes null.
    case SQLITE_FLOAT: return finite_or_null(sqlite3_column_double(stmt, i));
    case SQLITE_TEXT: {
      // The pointer is fetched before the byte count, so that the count describes the converted
      // text. Both hold only until the next step, hence the copy.
      auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      return std::string(
          kept_part(std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))), limit));
    }
    case SQLITE_BLOB: {
      auto data = static_cast<const char*>(sqlite3_column_blob(stmt, i));
      // The limit cuts the raw bytes, and Base64 then makes the text about a third longer.
      return text::base64_encode(kept_part(
          std::string_view(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))), limit));
    }
    default: return nullptr;
  }
}

// Reads the handle's latest error, so it must run before another call on that handle. The fallback
// serves when opening could not even allocate a handle.
DataErrorDto db_error(sqlite3* db, Phase phase, std::string_view fallback) {
  std::string message = db ? sqlite3_errmsg(db) : std::string(fallback);
  return classify_error(message, "", phase,
                        phase == Phase::Connecting ? "connect to the database" : "run the statement");
}

bool only_trivia(std::string_view tail) {
  // What is left after the first statement may hold semicolons, blanks and comments only.
  std::size_t i = 0;
  while (i < tail.size()) {
    char c = tail[i];
    if (c == ';' || std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (tail.substr(i, 2) == "--") {
      // The newline itself is left for the blank branch to skip.
      auto end = tail.find('\n', i);
      i = end == std::string_view::npos ? tail.size() : end;
    } else if (tail.substr(i, 2) == "/*") {
      auto end = tail.find("*/", i + 2);
      i = end == std::string_view::npos ? tail.size() : end + 2;
    } else {
      return false;
    }
  }
  return true;
}

// A read-only session refuses ATTACH, and VACUUM with it: VACUUM INTO writes a new file even where the database
// itself cannot be written.
int refuse_attach(void* refused, int action, const char*, const char*, const char*, const char*) {
  if (action != SQLITE_ATTACH) return SQLITE_OK;
  *static_cast<bool*>(refused) = true;
  // Denial makes the SQLite call fail with a general authorization error; the flag set above lets
  // statement_failed name the cause.
  return SQLITE_DENY;
}

class SqliteSession final : public SqlSession {
 public:
  explicit SqliteSession(DbPtr db) : m_db(std::move(db)) {}

  StepResult open_session(const RunContext& ctx) override {
    sqlite3* handle = m_db.get();
    if (ctx.read_only) {
      char* err = nullptr;
      // This also covers in-memory databases, which connect opens writable even for a read-only
      // connection.
      if (sqlite3_exec(handle, "PRAGMA query_only = ON", nullptr, nullptr, &err) != SQLITE_OK) {
        std::string message = err ? err : "could not start a read-only session";
        sqlite3_free(err);
        return std::unexpected(connect_error(message));
      }
      // SQLite keeps the pointer to m_attach_refused, so the session must stay at the same address
      // while the handle is open.
      sqlite3_set_authorizer(handle, refuse_attach, &m_attach_refused);
    }
    // From here on, firing the cancel slot from another thread interrupts a running step, which
    // then returns an error.
    m_armed.emplace(ctx.cancel, [handle] { sqlite3_interrupt(handle); });
    return {};
  }

  StepResult run_statement(const Prepared& prepared, const RunContext&) override {
    sqlite3* handle = m_db.get();
    sqlite3_stmt* raw_stmt = nullptr;
    const char* tail = nullptr;
    int rc =
        sqlite3_prepare_v2(handle, prepared.text.c_str(), static_cast<int>(prepared.text.size()), &raw_stmt, &tail);
    m_stmt.reset(raw_stmt);
    if (rc != SQLITE_OK) return statement_failed();
    // tail points into prepared.text just past the first statement, so the subtraction gives the
    // length left. For "select 1; delete from items" that is " delete from items", which is
    // refused before anything runs.
    std::string_view rest = tail ? std::string_view(tail, prepared.text.data() + prepared.text.size() - tail) : "";
    if (!only_trivia(rest)) {
      return std::unexpected(config_error(
          "SQLite runs one statement per call, and this text holds more than one. Split it into separate steps."));
    }
    if (!m_stmt) return {};  // comments only: nothing to run
    sqlite3_stmt* stmt = m_stmt.get();

    // A placeholder that no :name produced (a typed ?, ?1, @x, $x or a:b) would silently read as NULL.
    const int count = sqlite3_bind_parameter_count(stmt);
    // Parameters are numbered from 1. A plain ? has no name, so a name means the placeholder was
    // typed into the statement.
    for (int i = 1; i <= count; ++i) {
      if (const char* name = sqlite3_bind_parameter_name(stmt, i)) {
        return std::unexpected(config_error(std::string("The statement holds the SQLite placeholder \"") + name +
                                            "\", which no parameter fills. Write parameters as :name."));
      }
    }
    // A typed ? has no name either, and the count alone reveals it: "select :a as a, ? as b" has
    // two placeholders but one bind.
    if (static_cast<std::size_t>(count) != prepared.binds.size()) {
      return std::unexpected(unfilled_placeholder_error());
    }
    for (std::size_t k = 0; k < prepared.binds.size(); ++k) {
      int idx = static_cast<int>(k + 1);
      const auto& b = prepared.binds[k];
      // The case numbers follow the order of the alternatives in the bind variant, so a change of
      // order there must be repeated here.
      switch (b.index()) {
        case 0: rc = sqlite3_bind_null(stmt, idx); break;
        case 1: rc = sqlite3_bind_int(stmt, idx, std::get<bool>(b) ? 1 : 0); break;
        case 2: rc = sqlite3_bind_int64(stmt, idx, std::get<std::int64_t>(b)); break;
        case 3: rc = sqlite3_bind_double(stmt, idx, std::get<double>(b)); break;
        default: {
          const auto& s = std::get<std::string>(b);
          // SQLITE_TRANSIENT makes SQLite copy the text, so the string need not outlive the call.
          rc = sqlite3_bind_text64(stmt, idx, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
      }
      if (rc != SQLITE_OK) return std::unexpected(db_error(handle, Phase::Statement, ""));
    }
    return {};
  }

  StepResult collect_rows(RowCollector& rows, const RunContext& ctx) override {
    sqlite3_stmt* stmt = m_stmt.get();
    if (!stmt) return {};
    const int columns = sqlite3_column_count(stmt);
    while (true) {
      // Statements that return no rows do their work here too: an update reaches SQLITE_DONE on
      // the first step.
      int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return statement_failed();
      // Columns are described from the first row, because an expression has no declared type and
      // takes that of its value. A query without rows therefore reports no columns.
      if (rows.wants_columns()) {
        std::vector<SqlColumnDto> list;
        for (int i = 0; i < columns; ++i) {
          auto type = declared_type(sqlite3_column_decltype(stmt, i));
          if (type.empty()) type = storage_type(sqlite3_column_type(stmt, i));
          const char* name = sqlite3_column_name(stmt, i);
          list.push_back({name ? name : "", type});
        }
        rows.set_columns(std::move(list));
      }
      Json row = empty_row(static_cast<std::size_t>(columns));
      for (int i = 0; i < columns; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        // Columns of the same name share a key and the last one wins, while the column list keeps
        // both.
        row[name ? name : ""] = column_value(stmt, i, ctx.limits.max_result_bytes);
      }
      if (!rows.accumulate(std::move(row))) break;
    }
    return {};
  }

 private:
  std::unexpected<DataErrorDto> statement_failed() const {
    // VACUUM attaches its target only once it runs, ATTACH while it is prepared.
    if (m_attach_refused) {
      return std::unexpected(statement_error(
          "This connection is read-only, and the statement attaches or writes another database file (ATTACH, "
          "VACUUM); it was not run."));
    }
    return std::unexpected(db_error(m_db.get(), Phase::Statement, ""));
  }

  // Declared in this order so the statement is finalised, then the interrupt goes, then the database closes.
  DbPtr m_db;
  std::optional<ArmedCancel> m_armed;
  StmtPtr m_stmt;
  bool m_attach_refused = false;
};

class SqliteDriver final : public SqlDriver {
 public:
  ConnectResult connect(const StringMap& config, const StringMap&, const RunContext& ctx) override {
    auto path = sqlite_path(config);
    if (!path) return std::unexpected(path.error());
    const bool memory = is_memory_name(*path);
    sqlite3* raw = nullptr;
    // No create flag is given for a file, so a missing one fails to open. NOMUTEX drops SQLite's
    // lock on the connection, so two threads must not run statements on it at once.
    int flags = (ctx.read_only && !memory ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    if (memory) flags |= SQLITE_OPEN_MEMORY | SQLITE_OPEN_CREATE;
    int rc = sqlite3_open_v2(memory ? ":memory:" : path->c_str(), &raw, flags, nullptr);
    // Ownership is taken before the check, since a failed open can still return a handle that has
    // to be closed.
    DbPtr db(raw);
    if (rc != SQLITE_OK) return std::unexpected(db_error(db.get(), Phase::Connecting, "out of memory"));
    // A locked database is waited for instead of failing at once. The limit is at most 300000, so
    // it fits an int.
    sqlite3_busy_timeout(db.get(), static_cast<int>(ctx.limits.statement_timeout_ms));
    return std::make_unique<SqliteSession>(std::move(db));
  }
};

}  // namespace

SqlDriver& sqlite_driver() {
  // The driver has no fields, so one instance serves every run, each with its own session.
  static SqliteDriver driver;
  return driver;
}

}  // namespace zelkor::sql
