#define MSDBLIB 1
#include <sybdb.h>
#include <sybfront.h>

#include <netdb.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/text.h"
#include "sql/connection_settings.h"
#include "sql/driver.h"
#include "sql/driver_error.h"
#include "sql/mssql.h"

namespace zelkor::sql {

std::string_view tds_type_name(int t) {
  switch (t) {
    case 0x1F: return "Null";
    case 0x32: return "Bit";
    case 0x30: return "Int1";
    case 0x34: return "Int2";
    case 0x38: return "Int4";
    case 0x7F: return "Int8";
    case 0x3A: return "Datetime4";
    case 0x3B: return "Float4";
    case 0x3E: return "Float8";
    case 0x3C: return "Money";
    case 0x3D: return "Datetime";
    case 0x7A: return "Money4";
    case 0x24: return "Guid";
    case 0x26: return "Intn";
    case 0x68: return "Bitn";
    case 0x6A: return "Decimaln";
    case 0x6C: return "Numericn";
    case 0x6D: return "Floatn";
    case 0x6E: return "Money";
    case 0x6F: return "Datetimen";
    case 0x28: return "Daten";
    case 0x29: return "Timen";
    case 0x2A: return "Datetime2";
    case 0x2B: return "DatetimeOffsetn";
    case 0xA5: return "BigVarBin";
    case 0xA7: return "BigVarChar";
    case 0xAD: return "BigBinary";
    case 0xAF: return "BigChar";
    case 0xE7: return "NVarchar";
    case 0xEF: return "NChar";
    case 0xF1: return "Xml";
    case 0xF0: return "Udt";
    case 0x23: return "Text";
    case 0x22: return "Image";
    case 0x63: return "NText";
    case 0x62: return "SSVariant";
    default: return "Unknown";
  }
}

namespace {

using text::ascii_lower;

// db-lib's handlers are process-wide; each run's messages go to its own thread's slot.
thread_local std::string t_last_error;
thread_local bool t_server_answered = false;

int on_error(DBPROCESS*, int, int, int, char* dberrstr, char* oserrstr) {
  t_last_error = dberrstr ? dberrstr : "SQL Server error";
  if (oserrstr && *oserrstr) t_last_error += std::string(" | ") + oserrstr;
  return INT_CANCEL;
}

int on_message(DBPROCESS*, DBINT, int, int severity, char* msgtext, char*, char*, int) {
  if (severity > 10 && msgtext) {
    t_last_error = msgtext;
    t_server_answered = true;
  }
  return 0;
}

// FreeTDS validates the server certificate only when its configuration names a CA file, so the host writes
// its own configuration: one section per target, with the system CA store unless trustServerCertificate.
std::mutex g_conf_mutex;
std::filesystem::path g_conf_path;
std::set<std::string> g_sections;

bool init_dblib() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    // A folder only this user can enter: a file with a guessable name in the shared temp folder could be
    // made beforehand by another user, who would then decide which certificates are checked.
    std::string folder = (std::filesystem::temp_directory_path() / "zelkor-freetds-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return;
    g_conf_path = std::filesystem::path(folder) / "freetds.conf";
    {
      std::ofstream conf(g_conf_path, std::ios::trunc);
      conf << "[global]\n\ttds version = 7.4\n\tclient charset = UTF-8\n";
      if (!conf.flush()) return;
    }
    ::setenv("FREETDSCONF", g_conf_path.c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(g_conf_path.parent_path(), ignored);
    });
    ok = dbinit() == SUCCEED;
    dberrhandle(on_error);
    dbmsghandle(on_message);
  });
  return ok;
}

// `host` is a name or a numeric address (login_hosts).
std::string section_for(const MssqlTarget& t, const std::string& host) {
  std::string name = "zelkor-" + std::to_string(std::hash<std::string>{}(
                                     host + "|" + t.host + "|" + std::to_string(t.port) + "|" +
                                     t.instance.value_or("") + "|" + (t.trust_server_certificate ? "1" : "0")));
  std::lock_guard lock(g_conf_mutex);
  if (g_sections.insert(name).second) {
    std::ofstream conf(g_conf_path, std::ios::app);
    conf << "[" << name << "]\n\thost = " << host << "\n";
    if (t.instance)
      conf << "\tinstance = " << *t.instance << "\n";  // the instance wins over the port
    else
      conf << "\tport = " << t.port << "\n";
    if (!t.trust_server_certificate) {
      conf << "\tca file = " << SYSTEM_CA_FILE << "\n\tcheck certificate hostname = yes\n";
    }
  }
  return name;
}

Json cracked_date(DBPROCESS* proc, int type, const BYTE* data, int server_type) {
  DBDATEREC2 d{};
  if (dbanydatecrack(proc, &d, type, data) != SUCCEED) return nullptr;
  auto nanos = static_cast<std::uint32_t>(d.nanosecond);
  if (server_type == 0x28) return iso_date(d.year, d.month, d.day);
  if (server_type == 0x29) return iso_time(d.hour, d.minute, d.second, nanos);
  if (server_type == 0x2B) {
    std::tm tm{};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = d.month - 1;
    tm.tm_mday = d.day;
    tm.tm_hour = d.hour;
    tm.tm_min = d.minute;
    tm.tm_sec = d.second;
    std::time_t t = ::timegm(&tm) - static_cast<std::time_t>(d.tzone) * 60;
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    return iso_naive_date_time(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                               nanos) +
           "+00:00";
  }
  return iso_naive_date_time(d.year, d.month, d.day, d.hour, d.minute, d.second, nanos);
}

Json as_text(DBPROCESS* proc, int type, const BYTE* data, int len) {
  std::vector<BYTE> buf(static_cast<std::size_t>(len) * 2 + 128);
  DBINT n = dbconvert(proc, type, data, len, SYBCHAR, buf.data(), static_cast<DBINT>(buf.size()));
  if (n < 0) return nullptr;
  return std::string(reinterpret_cast<char*>(buf.data()), static_cast<std::size_t>(n));
}

// `limit` bounds what is copied of a text or binary value (kept_part).
Json mssql_value(DBPROCESS* proc, int column, int server_type, std::uint64_t limit) {
  const BYTE* data = dbdata(proc, column);
  const int len = dbdatlen(proc, column);
  if (!data && len == 0) return nullptr;
  const int type = dbcoltype(proc, column);
  auto read = [&](auto v) {
    std::memcpy(&v, data, sizeof v);
    return v;
  };
  switch (type) {
    case SYBINT8: return read(std::int64_t{});
    case SYBINT4: return read(std::int32_t{});
    case SYBINT2: return read(std::int16_t{});
    case SYBINT1: return read(std::uint8_t{});
    case SYBFLT8: return finite_or_null(read(double{}));
    case SYBREAL: return finite_or_null(static_cast<double>(read(float{})));
    case SYBBIT: return read(std::uint8_t{}) != 0;
    case SYBCHAR:
    case SYBVARCHAR:
    case SYBTEXT:
    case SYBNTEXT:
      return std::string(
          kept_part(std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len)), limit));
    case SYBBINARY:
    case SYBVARBINARY:
    case SYBIMAGE:
      return text::base64_encode(
          kept_part(std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len)), limit));
    case SYBDATETIME:
    case SYBDATETIME4:
    case SYBMSDATE:
    case SYBMSTIME:
    case SYBMSDATETIME2:
    case SYBMSDATETIMEOFFSET: return cracked_date(proc, type, data, server_type);
    case 36: {  // uniqueidentifier
      auto text = as_text(proc, type, data, len);
      return text.is_string() ? Json(ascii_lower(text.get<std::string>())) : text;
    }
    default:
      // Decimals, money, XML, variants and anything else: the exact text form, never null.
      return as_text(proc, type, data, len);
  }
}

constexpr std::string_view CONNECT_ACTION = "connect to SQL Server";

// The failure db-lib reported last on this thread, as an error of the named step.
DataErrorDto server_failure(std::string_view action) {
  return classify_error(t_last_error.empty() ? "the server ended the request" : t_last_error, "", Phase::Statement,
                        action);
}

// Every address the host name resolves to, as numeric text, in the resolver's order.
std::vector<std::string> resolve_addresses(const std::string& host) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return {};
  std::vector<std::string> out;
  for (addrinfo* entry = found; entry; entry = entry->ai_next) {
    char address[NI_MAXHOST] = {};
    ::getnameinfo(entry->ai_addr, entry->ai_addrlen, address, sizeof address, nullptr, 0, NI_NUMERICHOST);
    out.emplace_back(address);
  }
  ::freeaddrinfo(found);
  return out;
}

struct ProcessCloser {
  void operator()(DBPROCESS* proc) const { dbclose(proc); }
};
using ProcessPtr = std::unique_ptr<DBPROCESS, ProcessCloser>;

// The values sp_executesql receives; db-lib reads them when the request is sent.
struct RpcValues {
  std::string declaration;
  std::vector<std::string> names;
  std::vector<std::int64_t> ints;
  std::vector<double> doubles;
  std::vector<BYTE> bits;
};

class MssqlSession final : public SqlSession {
 public:
  explicit MssqlSession(ProcessPtr proc) : m_proc(std::move(proc)) {}

  StepResult open_session(const RunContext& ctx) override {
    m_armed.emplace(ctx.cancel, [fd = dbiordesc(m_proc.get())] { ::shutdown(fd, SHUT_RDWR); });
    return {};
  }

  // One parameterised request: sp_executesql with the statement, the declaration and @P1..@Pn.
  StepResult run_statement(const Prepared& prepared, const RunContext&) override {
    DBPROCESS* proc = m_proc.get();
    const auto count = prepared.binds.size();
    RpcValues values{mssql_declaration(prepared.binds),
                     {},
                     std::vector<std::int64_t>(count),
                     std::vector<double>(count),
                     std::vector<BYTE>(count)};
    bool ok = dbrpcinit(proc, "sp_executesql", 0) == SUCCEED;
    ok = ok && dbrpcparam(proc, nullptr, 0, SYBVARCHAR, -1, static_cast<DBINT>(prepared.text.size()),
                          reinterpret_cast<BYTE*>(const_cast<char*>(prepared.text.data()))) == SUCCEED;
    if (count > 0) {
      ok = ok && dbrpcparam(proc, nullptr, 0, SYBVARCHAR, -1, static_cast<DBINT>(values.declaration.size()),
                            reinterpret_cast<BYTE*>(values.declaration.data())) == SUCCEED;
    }
    for (std::size_t k = 0; k < count && ok; ++k) values.names.push_back("@P" + std::to_string(k + 1));
    for (std::size_t k = 0; k < count && ok; ++k) {
      const auto& b = prepared.binds[k];
      const char* name = values.names[k].c_str();
      switch (b.index()) {
        case 0: ok = dbrpcparam(proc, name, 0, SYBVARCHAR, -1, 0, nullptr) == SUCCEED; break;
        case 1:
          values.bits[k] = std::get<bool>(b) ? 1 : 0;
          ok = dbrpcparam(proc, name, 0, SYBBIT, -1, 1, &values.bits[k]) == SUCCEED;
          break;
        case 2:
          values.ints[k] = std::get<std::int64_t>(b);
          ok = dbrpcparam(proc, name, 0, SYBINT8, -1, 8, reinterpret_cast<BYTE*>(&values.ints[k])) == SUCCEED;
          break;
        case 3:
          values.doubles[k] = std::get<double>(b);
          ok = dbrpcparam(proc, name, 0, SYBFLT8, -1, 8, reinterpret_cast<BYTE*>(&values.doubles[k])) == SUCCEED;
          break;
        default: {
          const auto& s = std::get<std::string>(b);
          // db-lib reads a length of 0 as NULL: an empty text would arrive as NULL.
          if (s.empty()) {
            return std::unexpected(config_error(
                "SQL Server parameters cannot be empty text through this client; bind null or a non-empty value."));
          }
          ok = dbrpcparam(proc, name, 0, SYBVARCHAR, -1, static_cast<DBINT>(s.size()),
                          reinterpret_cast<BYTE*>(const_cast<char*>(s.data()))) == SUCCEED;
        }
      }
    }
    if (!ok || dbrpcsend(proc) != SUCCEED || dbsqlok(proc) != SUCCEED) {
      return std::unexpected(server_failure("run the statement"));
    }
    return {};
  }

  StepResult collect_rows(RowCollector& rows, const RunContext& ctx) override {
    DBPROCESS* proc = m_proc.get();
    bool stop = false;
    RETCODE rc;
    while (!stop && (rc = dbresults(proc)) != NO_MORE_RESULTS) {
      if (rc == FAIL) return std::unexpected(server_failure("read the result"));
      const int n = dbnumcols(proc);
      if (n <= 0) continue;
      std::vector<std::string> names_of(n);
      std::vector<int> server_types(n);
      std::vector<SqlColumnDto> columns;
      for (int i = 1; i <= n; ++i) {
        DBCOL2 col{};
        col.SizeOfStruct = sizeof col;
        dbcolinfo(proc, CI_REGULAR, i, 0, reinterpret_cast<DBCOL*>(&col));
        names_of[i - 1] = dbcolname(proc, i) ? dbcolname(proc, i) : "";
        server_types[i - 1] = col.ServerType;
        columns.push_back({names_of[i - 1], std::string(tds_type_name(col.ServerType))});
      }
      STATUS row;
      while ((row = dbnextrow(proc)) != NO_MORE_ROWS) {
        if (row == FAIL) return std::unexpected(server_failure("read the result"));
        if (row != REG_ROW) continue;
        if (rows.wants_columns()) rows.set_columns(columns);
        Json object = Json::object();
        for (int i = 1; i <= n; ++i)
          object[names_of[i - 1]] = mssql_value(proc, i, server_types[i - 1], ctx.limits.max_result_bytes);
        if (!rows.accumulate(std::move(object))) {
          stop = true;
          dbcancel(proc);
          break;
        }
      }
    }
    return {};
  }

 private:
  // Declared in this order so the cancel action, which shuts the socket down, is gone before the connection closes.
  ProcessPtr m_proc;
  std::optional<ArmedCancel> m_armed;
};

// Logs in to the target at one host of login_hosts.
LoginAttempt log_in(const MssqlTarget& target, const std::string& host) {
  LOGINREC* login = dblogin();
  if (!login) return std::unexpected(LoginFailure{connect_error("out of memory", "", CONNECT_ACTION)});
  DBSETLUSER(login, target.user.value_or("").c_str());
  DBSETLPWD(login, target.password.value_or("").c_str());
  DBSETLAPP(login, "zelkor-agent-studio");
  DBSETLCHARSET(login, "UTF-8");
  dbsetlversion(login, DBVERSION_74);
  if (target.database) DBSETLDBNAME(login, target.database->c_str());
  t_last_error.clear();
  t_server_answered = false;
  auto section = section_for(target, host);
  ProcessPtr proc(dbopen(login, section.c_str()));
  dbloginfree(login);
  if (!proc) {
    return std::unexpected(LoginFailure{
        connect_error(t_last_error.empty() ? "login failed" : t_last_error, "", CONNECT_ACTION), t_server_answered});
  }
  return std::make_unique<MssqlSession>(std::move(proc));
}

class MssqlDriver final : public SqlDriver {
 public:
  ConnectResult connect(const StringMap& config, const StringMap& secrets, const RunContext& ctx) override {
    auto target = mssql_target(config, secrets);
    if (!target) return std::unexpected(target.error());
    // Resolve first, so an unknown host is reported as a lookup failure.
    auto addresses = resolve_addresses(target->host);
    if (addresses.empty()) {
      return std::unexpected(connect_error("could not resolve to any address", "", CONNECT_ACTION));
    }
    if (!init_dblib()) return std::unexpected(connect_error("could not start the TDS client", "", CONNECT_ACTION));
    return log_in_to_first(
        login_hosts(*target, addresses),
        [&](const std::string& host) {
          // Each attempt gets what is left of the deadline.
          const int left = seconds_left(ctx);
          dbsetlogintime(left);
          dbsettime(left);
          return log_in(*target, host);
        },
        ctx.deadline);
  }
};

}  // namespace

std::vector<std::string> login_hosts(const MssqlTarget& target, const std::vector<std::string>& addresses) {
  if (!target.trust_server_certificate) return {target.host};
  return addresses;
}

ConnectResult log_in_to_first(const std::vector<std::string>& hosts, const LogIn& log_in,
                              std::chrono::steady_clock::time_point deadline) {
  std::optional<DataErrorDto> last;
  for (const auto& host : hosts) {
    if (last && std::chrono::steady_clock::now() >= deadline) break;
    auto attempt = log_in(host);
    if (attempt) return std::move(*attempt);
    last = std::move(attempt.error().error);
    if (attempt.error().server_answered) break;
  }
  if (!last) return std::unexpected(connect_error("could not resolve to any address", "", CONNECT_ACTION));
  return std::unexpected(std::move(*last));
}

SqlDriver& mssql_driver() {
  static MssqlDriver driver;
  return driver;
}

}  // namespace zelkor::sql
