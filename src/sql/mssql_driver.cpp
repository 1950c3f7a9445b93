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
#include <mutex>
#include <set>

#include "sql/collect.h"
#include "sql/mssql.h"

namespace zelkor::sql {
namespace {

constexpr const char* SYSTEM_CA_FILE = "/etc/ssl/certs/ca-certificates.crt";

std::string unquote(std::string value) {
  value = trim(value);
  if (value.size() >= 2 &&
      ((value.front() == '{' && value.back() == '}') || (value.front() == '"' && value.back() == '"') ||
       (value.front() == '\'' && value.back() == '\''))) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

std::optional<MssqlTarget> parse_ado_connection_string(std::string_view text) {
  MssqlTarget out;
  std::string server;
  std::size_t i = 0;
  while (i < text.size()) {
    auto semi = text.find(';', i);
    // A braced value may hold semicolons.
    auto eq = text.find('=', i);
    if (eq != std::string_view::npos && (semi == std::string_view::npos || eq < semi)) {
      auto v = eq + 1;
      while (v < text.size() && text[v] == ' ') ++v;
      if (v < text.size() && text[v] == '{') {
        auto close = text.find('}', v);
        if (close == std::string_view::npos) return std::nullopt;
        semi = text.find(';', close);
      }
    }
    auto part = text.substr(i, (semi == std::string_view::npos ? text.size() : semi) - i);
    i = semi == std::string_view::npos ? text.size() : semi + 1;
    if (trim(part).empty()) continue;
    auto split = part.find('=');
    if (split == std::string_view::npos) return std::nullopt;
    auto key = ascii_lower(trim(part.substr(0, split)));
    auto value = unquote(std::string(part.substr(split + 1)));
    if (key == "server" || key == "data source" || key == "address" || key == "addr" || key == "network address") {
      server = value;
    } else if (key == "database" || key == "initial catalog") {
      if (!value.empty()) out.database = value;
    } else if (key == "user id" || key == "uid" || key == "user" || key == "username") {
      if (!value.empty()) out.user = value;
    } else if (key == "password" || key == "pwd") {
      out.password = value;
    } else if (key == "trustservercertificate" || key == "trust server certificate") {
      out.trust_server_certificate = ascii_lower(value) == "true" || ascii_lower(value) == "yes";
    }
  }
  if (server.starts_with("tcp:")) server = server.substr(4);
  if (auto comma = server.find(','); comma != std::string::npos) {
    auto port = port_or({{"port", server.substr(comma + 1)}}, 1433);
    if (!port) return std::nullopt;
    out.port = *port;
    server = trim(server.substr(0, comma));
  }
  if (auto slash = server.find('\\'); slash != std::string::npos) {
    out.instance = server.substr(slash + 1);
    server = server.substr(0, slash);
  }
  if (server == "." || server == "(local)") server = "localhost";
  if (server.empty()) return std::nullopt;
  out.host = server;
  return out;
}

std::expected<MssqlTarget, DataErrorDto> mssql_target(const StringMap& config, const StringMap& secrets) {
  MssqlTarget target;
  std::optional<std::string> dsn;
  if (!secrets.empty()) dsn = first_present(secrets, {"dsn", "connectionString", "url"});
  if (dsn) {
    auto parsed = parse_ado_connection_string(*dsn);
    if (!parsed) {
      return std::unexpected(config_error("The stored connection string is not a valid SQL Server connection string."));
    }
    target = *parsed;
  } else {
    auto host = config_entry(config, "host");
    if (!host) return std::unexpected(config_error(std::string(NO_HOST)));
    auto port = port_or(config, 1433);
    if (!port) return std::unexpected(port.error());
    target.host = *host;
    target.port = *port;
    target.database = config_entry(config, "database");
    target.instance = config_entry(config, "instance");
    target.user = login_user(config, secrets);
    if (!target.user) {
      return std::unexpected(config_error(
          "This SQL Server connection declares no login name. Set the connection's user, or store a dsn secret."));
    }
    target.password = first_present(secrets, {"password", "pass"}).value_or("");
  }
  // Only the exact word true (any letter case) in the settings turns certificate validation off.
  if (auto trust = config_entry(config, "trustServerCertificate")) {
    target.trust_server_certificate = ascii_lower(*trust) == "true";
  }
  return target;
}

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

// db-lib's handlers are process-wide; each run's messages go to its own thread's slot.
thread_local std::string t_last_error;

int on_error(DBPROCESS*, int, int, int, char* dberrstr, char* oserrstr) {
  t_last_error = dberrstr ? dberrstr : "SQL Server error";
  if (oserrstr && *oserrstr) t_last_error += std::string(" | ") + oserrstr;
  return INT_CANCEL;
}

int on_message(DBPROCESS*, DBINT, int, int severity, char* msgtext, char*, char*, int) {
  if (severity > 10 && msgtext) t_last_error = msgtext;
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

std::string section_for(const MssqlTarget& t, const std::string& address) {
  std::string name = "zelkor-" + std::to_string(std::hash<std::string>{}(
                                     address + "|" + t.host + "|" + std::to_string(t.port) + "|" +
                                     t.instance.value_or("") + "|" + (t.trust_server_certificate ? "1" : "0")));
  std::lock_guard lock(g_conf_mutex);
  if (g_sections.insert(name).second) {
    std::ofstream conf(g_conf_path, std::ios::app);
    conf << "[" << name << "]\n\thost = " << address << "\n";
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

Json mssql_value(DBPROCESS* proc, int column, int server_type) {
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
    case SYBNTEXT: return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
    case SYBBINARY:
    case SYBVARBINARY:
    case SYBIMAGE:
      return base64_encode(std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len)));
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

}  // namespace

RunResult run_mssql(const StringMap& config, const StringMap& secrets, const Prepared& prepared, RunContext& ctx) {
  auto target = mssql_target(config, secrets);
  if (!target) return std::unexpected(target.error());
  const char* connect_action = "connect to SQL Server";

  // Resolve first, so an unknown host is reported as a lookup failure.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(target->host.c_str(), nullptr, &hints, &found) != 0 || !found) {
    return std::unexpected(classify_error("could not resolve to any address", "", Phase::Connecting, connect_action));
  }
  char address[NI_MAXHOST] = {};
  ::getnameinfo(found->ai_addr, found->ai_addrlen, address, sizeof address, nullptr, 0, NI_NUMERICHOST);
  ::freeaddrinfo(found);

  if (!init_dblib())
    return std::unexpected(classify_error("could not start the TDS client", "", Phase::Connecting, connect_action));
  auto left = std::chrono::duration_cast<std::chrono::seconds>(ctx.deadline - std::chrono::steady_clock::now()).count();
  dbsetlogintime(static_cast<int>(std::max<long long>(1, left + 1)));
  dbsettime(static_cast<int>(std::max<long long>(1, left + 1)));

  LOGINREC* login = dblogin();
  if (!login) return std::unexpected(classify_error("out of memory", "", Phase::Connecting, connect_action));
  DBSETLUSER(login, target->user.value_or("").c_str());
  DBSETLPWD(login, target->password.value_or("").c_str());
  DBSETLAPP(login, "zelkor-agent-studio");
  DBSETLCHARSET(login, "UTF-8");
  dbsetlversion(login, DBVERSION_74);
  if (target->database) DBSETLDBNAME(login, target->database->c_str());
  t_last_error.clear();
  auto section = section_for(*target, address);
  DBPROCESS* proc = dbopen(login, section.c_str());
  dbloginfree(login);
  if (!proc) {
    return std::unexpected(
        classify_error(t_last_error.empty() ? "login failed" : t_last_error, "", Phase::Connecting, connect_action));
  }
  struct Closer {
    DBPROCESS* p;
    ~Closer() { dbclose(p); }
  } closer{proc};
  const int fd = dbiordesc(proc);
  ctx.cancel.arm([fd] { ::shutdown(fd, SHUT_RDWR); });
  struct Disarm {
    CancelSlot& slot;
    ~Disarm() { slot.disarm(); }
  } disarm{ctx.cancel};

  auto failed = [&](const char* action) {
    return std::unexpected(classify_error(t_last_error.empty() ? "the server ended the request" : t_last_error, "",
                                          Phase::Statement, action));
  };
  // One parameterised request: sp_executesql with the statement, the declaration and @P1..@Pn.
  std::string declaration = mssql_declaration(prepared.binds);
  bool ok = dbrpcinit(proc, "sp_executesql", 0) == SUCCEED;
  ok = ok && dbrpcparam(proc, nullptr, 0, SYBVARCHAR, -1, static_cast<DBINT>(prepared.text.size()),
                        reinterpret_cast<BYTE*>(const_cast<char*>(prepared.text.data()))) == SUCCEED;
  if (!prepared.binds.empty()) {
    ok = ok && dbrpcparam(proc, nullptr, 0, SYBVARCHAR, -1, static_cast<DBINT>(declaration.size()),
                          reinterpret_cast<BYTE*>(declaration.data())) == SUCCEED;
  }
  std::vector<std::string> names;
  std::vector<std::int64_t> ints(prepared.binds.size());
  std::vector<double> doubles(prepared.binds.size());
  std::vector<BYTE> bits(prepared.binds.size());
  std::string empty_text = " ";
  for (std::size_t k = 0; k < prepared.binds.size() && ok; ++k) {
    names.push_back("@P" + std::to_string(k + 1));
  }
  for (std::size_t k = 0; k < prepared.binds.size() && ok; ++k) {
    const auto& b = prepared.binds[k];
    const char* name = names[k].c_str();
    switch (b.index()) {
      case 0: ok = dbrpcparam(proc, name, 0, SYBVARCHAR, -1, 0, nullptr) == SUCCEED; break;
      case 1:
        bits[k] = std::get<bool>(b) ? 1 : 0;
        ok = dbrpcparam(proc, name, 0, SYBBIT, -1, 1, &bits[k]) == SUCCEED;
        break;
      case 2:
        ints[k] = std::get<std::int64_t>(b);
        ok = dbrpcparam(proc, name, 0, SYBINT8, -1, 8, reinterpret_cast<BYTE*>(&ints[k])) == SUCCEED;
        break;
      case 3:
        doubles[k] = std::get<double>(b);
        ok = dbrpcparam(proc, name, 0, SYBFLT8, -1, 8, reinterpret_cast<BYTE*>(&doubles[k])) == SUCCEED;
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
  if (!ok || dbrpcsend(proc) != SUCCEED || dbsqlok(proc) != SUCCEED) return failed("run the statement");

  RowCollector collector(ctx.limits);
  bool stop = false;
  RETCODE rc;
  while (!stop && (rc = dbresults(proc)) != NO_MORE_RESULTS) {
    if (rc == FAIL) return failed("read the result");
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
      if (row == FAIL) return failed("read the result");
      if (row != REG_ROW) continue;
      if (collector.wants_columns()) collector.set_columns(columns);
      Json object = Json::object();
      for (int i = 1; i <= n; ++i) object[names_of[i - 1]] = mssql_value(proc, i, server_types[i - 1]);
      if (!collector.accumulate(std::move(object))) {
        stop = true;
        dbcancel(proc);
        break;
      }
    }
  }
  if (ctx.cancel.fired())
    return std::unexpected(classify_error("statement timeout", "", Phase::Statement, "read the result"));
  return collector.take();
}

}  // namespace zelkor::sql
