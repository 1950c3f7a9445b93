/*
 * Turns a connection's settings map and its secrets map into the parameters each database client
 * needs: libpq option pairs for PostgreSQL, and filled structs for MySQL and SQL Server. SQLite
 * needs only a file path. For the three servers a stored connection string is tried first and
 * replaces the host, login and database fields; otherwise those are read one by one through the
 * shared lookups. The URL and key=value parsers answer nullopt for text they can't read, and their
 * callers turn that into a configuration error. Nothing here opens a connection or keeps state
 * between calls.
 */
#include "sql/connection_settings.h"

#include <libpq-fe.h>

#include <algorithm>

#include "lib/text.h"
#include "sql/driver_error.h"

namespace zelkor::sql {
namespace {

using text::ascii_lower;
using text::hex_value;
using text::trim_ascii;

constexpr std::string_view NO_HOST =
    "This SQL connection declares no host. Set the connection's host, or store a dsn secret.";

// A stored connection string, when there is one, stands for every field of the settings.
std::optional<std::string> stored_dsn(const StringMap& secrets) {
  // The order decides: a non-empty dsn wins over connectionString, and that over url.
  return first_present(secrets, {"dsn", "connectionString", "url"});
}

// Looks in the secrets only, so a password written among the plain settings has no effect.
std::optional<std::string> login_password(const StringMap& secrets) {
  return first_present(secrets, {"password", "pass"});
}

struct Endpoint {
  std::string host;
  std::uint16_t port;
};

// The host and port fields; a missing host is reported before an invalid port.
std::expected<Endpoint, DataErrorDto> endpoint(const StringMap& config, std::uint16_t default_port) {
  auto host = config_entry(config, "host");
  if (!host) return std::unexpected(config_error(std::string(NO_HOST)));
  auto port = port_or(config, default_port);
  if (!port) return std::unexpected(port.error());
  return Endpoint{*host, *port};
}

// Compares against libpq's own lower-case, hyphenated spelling, so a word from the settings has to
// go through postgres_ssl_mode first.
bool is_verify(std::string_view mode) {
  return mode == "verify-ca" || mode == "verify-full";
}

// Undoes URL escapes, so "p%40ss" gives "p@ss"; a plus sign stays a plus sign. A broken escape
// makes the whole text nullopt instead of being copied as it stands.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both hex digits must exist before they are read: in "ab%4" the sign is at 2 and the size is
    // 4, so 2 + 2 >= 4 refuses it.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    // Skips the two digits; the loop's own increment steps past the percent sign.
    i += 2;
  }
  return out;
}

// Trims outside the quotes, then removes one matching pair of braces or quotes. Spaces inside the
// pair survive, which is how a value can begin or end with one.
std::string unquote(std::string value) {
  value = std::string(trim_ascii(value));
  // The size check keeps a lone quote, which is both first and last character, from counting as a
  // pair.
  if (value.size() >= 2 &&
      ((value.front() == '{' && value.back() == '}') || (value.front() == '"' && value.back() == '"') ||
       (value.front() == '\'' && value.back() == '\''))) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

// --- Lookups -------------------------------------------------------------------------------------

std::optional<std::string> config_entry(const StringMap& config, std::string_view key) {
  // A blank value counts as absent, so callers fall back to a default or report the field as
  // missing just as if the key weren't there.
  auto it = config.find(key);
  if (it == config.end()) return std::nullopt;
  std::string value(trim_ascii(it->second));
  if (value.empty()) return std::nullopt;
  return value;
}

// Keys are tried in the order given and an empty secret is passed over. Unlike config_entry, the
// value is returned untrimmed, so spaces that belong to a password are kept.
std::optional<std::string> first_present(const StringMap& secrets, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    auto it = secrets.find(key);
    if (it != secrets.end() && !it->second.empty()) return it->second;
  }
  return std::nullopt;
}

// Secrets outrank settings, and within each source "user" outranks "username".
std::optional<std::string> login_user(const StringMap& config, const StringMap& secrets) {
  if (auto v = first_present(secrets, {"user"})) return v;
  if (auto v = first_present(secrets, {"username"})) return v;
  if (auto v = config_entry(config, "user")) return v;
  return config_entry(config, "username");
}

// The fallback stands in only for an absent or blank port; a value that is present but malformed
// is an error, never silently replaced.
std::expected<std::uint16_t, DataErrorDto> port_or(const StringMap& config, std::uint16_t fallback) {
  auto value = config_entry(config, "port");
  if (!value) return fallback;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // At most five digits keeps std::stoul from throwing on overflow, and the digit test keeps it
  // from throwing on other text. "70000" passes here and is stopped by the range check below.
  bool ok = !digits.empty() && digits.size() <= 5 &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (ok) {
    auto number = std::stoul(std::string(digits));
    if (number <= 65535) return static_cast<std::uint16_t>(number);
  }
  return std::unexpected(
      config_error("This SQL connection declares the port \"" + *value + "\", which is not a port number."));
}

// Maps the accepted spellings to the values libpq knows. The error quotes the word after trimming
// and lower-casing, not as it was typed.
std::expected<std::string, DataErrorDto> postgres_ssl_mode(std::string_view word) {
  auto w = ascii_lower(trim_ascii(word));
  if (w == "disable" || w == "disabled" || w == "off") return "disable";
  if (w == "allow") return "allow";
  if (w == "prefer") return "prefer";
  if (w == "require" || w == "required") return "require";
  if (w == "verify-ca" || w == "verify_ca") return "verify-ca";
  if (w == "verify-full" || w == "verify_full") return "verify-full";
  return std::unexpected(config_error("This SQL connection declares the sslMode \"" + w +
                                      "\": expected disable, allow, prefer, require, verify-ca or verify-full."));
}

// Answers MySQL's own mode names. MySQL has no counterpart to "allow", so it is folded into
// PREFERRED together with "prefer".
std::expected<std::string, DataErrorDto> mysql_ssl_mode(std::string_view word) {
  auto w = ascii_lower(trim_ascii(word));
  if (w == "disable" || w == "disabled" || w == "off") return "DISABLED";
  if (w == "allow" || w == "prefer" || w == "preferred") return "PREFERRED";
  if (w == "require" || w == "required") return "REQUIRED";
  if (w == "verify-ca" || w == "verify_ca") return "VERIFY_CA";
  if (w == "verify-full" || w == "verify_full" || w == "verify-identity") return "VERIFY_IDENTITY";
  return std::unexpected(config_error("This SQL connection declares the sslMode \"" + w +
                                      "\": expected disable, prefer, require, verify-ca or verify-full."));
}

std::expected<std::string, DataErrorDto> sqlite_path(const StringMap& config) {
  // The first non-blank of these wins, so "database" counts only when neither "file" nor "path" is
  // set.
  for (auto key : {"file", "path", "database"}) {
    if (auto v = config_entry(config, key)) return *v;
  }
  return std::unexpected(
      config_error("This SQLite connection declares no database file. Set the connection's file path."));
}

// --- PostgreSQL ----------------------------------------------------------------------------------

std::expected<PostgresSettings, DataErrorDto> postgres_settings(const StringMap& config, const StringMap& secrets) {
  PostgresSettings out;
  auto& options = out.options;
  if (auto dsn = stored_dsn(secrets)) {
    // libpq allocates the error text, so it has to go back through PQfreemem; a null result is
    // what marks the string as invalid.
    char* err = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(dsn->c_str(), &err);
    if (err) PQfreemem(err);
    if (!parsed) return std::unexpected(config_error("The stored connection string is not a valid Postgres DSN."));
    std::string mode, root;
    for (auto* o = parsed; o->keyword; ++o) {
      // PQconninfoParse lists every option it knows and leaves val null for those the string
      // doesn't mention.
      if (!o->val) continue;
      if (std::string_view(o->keyword) == "sslmode") mode = o->val;
      if (std::string_view(o->keyword) == "sslrootcert") root = o->val;
    }
    // The mode and root were copied into strings above, because this call frees the values they
    // came from.
    PQconninfoFree(parsed);
    // The whole string travels as dbname, and expand_dbname tells libpq to parse it as a
    // connection string instead of taking it for a database name.
    options.emplace_back("dbname", *dsn);
    out.expand_dbname = true;
    // libpq 15 has no "system" root certificate; verify modes otherwise look for ~/.postgresql/root.crt.
    if (is_verify(mode) && root.empty()) options.emplace_back("sslrootcert", SYSTEM_CA_FILE);
  } else {
    // Without a stored string only the host is mandatory; database, user, password and sslMode are
    // added just when present, which leaves the rest to libpq's defaults.
    auto at = endpoint(config, 5432);
    if (!at) return std::unexpected(at.error());
    options.emplace_back("host", at->host);
    options.emplace_back("port", std::to_string(at->port));
    if (auto db = config_entry(config, "database")) options.emplace_back("dbname", *db);
    if (auto user = login_user(config, secrets)) options.emplace_back("user", *user);
    if (auto password = login_password(secrets)) options.emplace_back("password", *password);
    if (auto word = config_entry(config, "sslMode")) {
      auto mode = postgres_ssl_mode(*word);
      if (!mode) return std::unexpected(mode.error());
      options.emplace_back("sslmode", *mode);
      if (is_verify(*mode)) options.emplace_back("sslrootcert", SYSTEM_CA_FILE);
    }
  }
  // Added last on both paths. When libpq expands dbname, a later entry replaces the same key from
  // inside the string, so this name wins over one given there.
  options.emplace_back("application_name", "zelkor-agent-studio");
  return out;
}

// --- MySQL and MariaDB ---------------------------------------------------------------------------

std::optional<MysqlSettings> parse_mysql_url(std::string_view url) {
  MysqlSettings out;
  std::string_view rest;
  if (url.starts_with("mysql://"))
    rest = url.substr(8);
  else if (url.starts_with("mariadb://"))
    rest = url.substr(10);
  else
    return std::nullopt;
  std::string_view query;
  // The query goes first so that a slash or an at sign inside an option value isn't taken for part
  // of the address.
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  std::string_view path;
  if (auto slash = rest.find('/'); slash != std::string_view::npos) {
    path = rest.substr(slash + 1);
    rest = rest.substr(0, slash);
  }
  // The last at sign ends the login, so an unescaped one in the password still parses. A raw slash
  // or question mark there would already have been cut, and must be escaped.
  if (auto at = rest.rfind('@'); at != std::string_view::npos) {
    auto login = rest.substr(0, at);
    rest = rest.substr(at + 1);
    // The first colon splits the login, so the password may contain more of them. Without a colon,
    // substr takes the whole login as the user and the password stays unset.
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
  // Brackets hold an IPv6 address, whose colons would otherwise be mistaken for the port
  // separator: "[::1]:3307" gives host "::1" and port "3307".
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
    // Reuses the settings' port check by wrapping the text in a one-entry map; its message is
    // dropped, since this parser reports failure only as nullopt.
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
    // Values are decoded before the key is looked at, so a broken escape rejects the URL even
    // under a key that is otherwise ignored.
    if (!value) return std::nullopt;
    if (key == "ssl-mode" || key == "sslmode" || key == "ssl_mode") {
      // MySQL's own option values (VERIFY_IDENTITY) are accepted beside the connection's words.
      std::string word = *value;
      // Turns VERIFY_IDENTITY into VERIFY-IDENTITY, which mysql_ssl_mode lower-cases and
      // recognizes; its table has no underscore form of that word.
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

std::expected<MysqlSettings, DataErrorDto> mysql_settings(const StringMap& config, const StringMap& secrets) {
  if (auto dsn = stored_dsn(secrets)) {
    auto parsed = parse_mysql_url(*dsn);
    if (!parsed) return std::unexpected(config_error("The stored connection string is not a valid MySQL DSN."));
    return *parsed;
  }
  auto at = endpoint(config, 3306);
  if (!at) return std::unexpected(at.error());
  MysqlSettings out;
  out.host = at->host;
  out.port = at->port;
  out.database = config_entry(config, "database");
  out.user = login_user(config, secrets);
  out.password = login_password(secrets);
  if (auto word = config_entry(config, "sslMode")) {
    auto mode = mysql_ssl_mode(*word);
    if (!mode) return std::unexpected(mode.error());
    out.ssl_mode = *mode;
  }
  return out;
}

// --- SQL Server ----------------------------------------------------------------------------------

std::optional<MssqlTarget> parse_ado_connection_string(std::string_view text) {
  // Reads semicolon-separated key=value parts. Unknown keys are skipped, a repeated key takes its
  // last value, and the server text is kept aside because it can also carry a protocol, a port and
  // an instance.
  MssqlTarget out;
  std::string server;
  std::size_t i = 0;
  while (i < text.size()) {
    auto semi = text.find(';', i);
    // A braced value may hold semicolons.
    auto eq = text.find('=', i);
    // The equals sign must come before the next semicolon; otherwise it belongs to a later part
    // and says nothing about this one.
    if (eq != std::string_view::npos && (semi == std::string_view::npos || eq < semi)) {
      auto v = eq + 1;
      while (v < text.size() && text[v] == ' ') ++v;
      if (v < text.size() && text[v] == '{') {
        auto close = text.find('}', v);
        if (close == std::string_view::npos) return std::nullopt;
        // Looks for the separator again from the closing brace. In "pwd={a;b};uid=x" the first
        // semicolon is inside the braces, and the part now ends at the second.
        semi = text.find(';', close);
      }
    }
    auto part = text.substr(i, (semi == std::string_view::npos ? text.size() : semi) - i);
    i = semi == std::string_view::npos ? text.size() : semi + 1;
    // Tolerates a trailing or doubled semicolon, while text without an equals sign fails the whole
    // string.
    if (trim_ascii(part).empty()) continue;
    auto split = part.find('=');
    if (split == std::string_view::npos) return std::nullopt;
    auto key = ascii_lower(trim_ascii(part.substr(0, split)));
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
  // The order of these cuts matters. "tcp:db\sales,1444" loses "tcp:", then gives port 1444, then
  // instance "sales", and leaves host "db"; taking the instance before the port would leave
  // ",1444" in its name.
  if (server.starts_with("tcp:")) server = server.substr(4);
  if (auto comma = server.find(','); comma != std::string::npos) {
    auto port = port_or({{"port", server.substr(comma + 1)}}, 1433);
    if (!port) return std::nullopt;
    out.port = *port;
    server = std::string(trim_ascii(std::string_view(server).substr(0, comma)));
  }
  if (auto slash = server.find('\\'); slash != std::string::npos) {
    out.instance = server.substr(slash + 1);
    server = server.substr(0, slash);
  }
  // Runs after the instance is cut off, so the local aliases are also recognized when an instance
  // name follows them.
  if (server == "." || server == "(local)") server = "localhost";
  if (server.empty()) return std::nullopt;
  out.host = server;
  return out;
}

std::expected<MssqlTarget, DataErrorDto> mssql_target(const StringMap& config, const StringMap& secrets) {
  MssqlTarget target;
  if (auto dsn = stored_dsn(secrets)) {
    auto parsed = parse_ado_connection_string(*dsn);
    if (!parsed) {
      return std::unexpected(config_error("The stored connection string is not a valid SQL Server connection string."));
    }
    target = *parsed;
  } else {
    auto at = endpoint(config, 1433);
    if (!at) return std::unexpected(at.error());
    target.host = at->host;
    target.port = at->port;
    target.database = config_entry(config, "database");
    target.instance = config_entry(config, "instance");
    target.user = login_user(config, secrets);
    // A login name is demanded only when the fields are used; a stored connection string without
    // one is accepted here.
    if (!target.user) {
      return std::unexpected(config_error(
          "This SQL Server connection declares no login name. Set the connection's user, or store a dsn secret."));
    }
    target.password = login_password(secrets).value_or("");
  }
  // Only the exact word true (any letter case) in the settings turns certificate validation off.
  if (auto trust = config_entry(config, "trustServerCertificate")) {
    // Applied after both branches, so a non-blank setting overrides what the stored connection
    // string said, in either direction: "false" here turns validation back on.
    target.trust_server_certificate = ascii_lower(*trust) == "true";
  }
  return target;
}

}  // namespace zelkor::sql
