#include "sql/request.h"

#include <algorithm>
#include <limits>

namespace zelkor::sql {
namespace {

std::expected<std::optional<std::int64_t>, std::string> read_i64(const Json& object, const char* key,
                                                                 std::string_view where) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(u);
    }
  }
  return std::unexpected(std::string(where) + key + " must be a whole number that fits a signed 64-bit integer");
}

std::expected<SqlLimitsDto, std::string> read_limits(const Json& object, std::string_view where) {
  SqlLimitsDto out;
  auto rows = read_i64(object, "maxRows", where);
  if (!rows) return std::unexpected(rows.error());
  auto bytes = read_i64(object, "maxResultBytes", where);
  if (!bytes) return std::unexpected(bytes.error());
  auto timeout = read_i64(object, "statementTimeoutMs", where);
  if (!timeout) return std::unexpected(timeout.error());
  out.max_rows = *rows;
  out.max_result_bytes = *bytes;
  out.statement_timeout_ms = *timeout;
  return out;
}

std::uint64_t pick(std::optional<std::int64_t> step, std::optional<std::int64_t> connection, std::int64_t low,
                   std::int64_t high, std::uint64_t fallback) {
  auto inside = [&](std::optional<std::int64_t> v) { return v && *v >= low && *v <= high; };
  if (inside(step)) return static_cast<std::uint64_t>(*step);
  if (inside(connection)) return static_cast<std::uint64_t>(*connection);
  return fallback;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string trim(std::string_view text) {
  std::size_t a = 0, b = text.size();
  while (a < b && is_space(text[a])) ++a;
  while (b > a && is_space(text[b - 1])) --b;
  return std::string(text.substr(a, b - a));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

DataErrorDto config_error(std::string message) {
  return DataErrorDto{DataErrorKind::Config, std::move(message)};
}

std::expected<Driver, DataErrorDto> parse_driver(std::string_view word) {
  auto w = ascii_lower(trim(word));
  if (w == "postgres") return Driver::Postgres;
  if (w == "mysql") return Driver::MySql;
  if (w == "mssql") return Driver::MsSql;
  if (w == "sqlite") return Driver::Sqlite;
  return std::unexpected(config_error("The Zelkor Agent Studio desktop host cannot execute the SQL driver \"" + w +
                                      "\": expected one of postgres, mysql, mssql, sqlite."));
}

PlaceholderStyle placeholder_style(Driver driver) {
  switch (driver) {
    case Driver::Postgres: return PlaceholderStyle::Dollar;
    case Driver::MsSql: return PlaceholderStyle::AtP;
    default: return PlaceholderStyle::Question;
  }
}

std::expected<SqlRequestDto, std::string> read_sql_request(const Json& value) {
  if (!value.is_object()) return std::unexpected("expected an object");
  SqlRequestDto out;
  auto driver = value.find("driver");
  if (driver == value.end() || !driver->is_string()) return std::unexpected("driver must be a string");
  out.driver = driver->get<std::string>();
  auto statement = value.find("statement");
  if (statement == value.end() || !statement->is_string()) return std::unexpected("statement must be a string");
  out.statement = statement->get<std::string>();
  if (auto it = value.find("params"); it != value.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected("params must be an object");
    out.params = *it;
  }
  if (auto it = value.find("config"); it != value.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected("config must be an object");
    for (const auto& [key, entry] : it->items()) {
      if (!entry.is_string()) return std::unexpected("config." + key + " must be a string");
      out.config.emplace(key, entry.get<std::string>());
    }
  }
  if (auto it = value.find("limits"); it != value.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected("limits must be an object or null");
    auto limits = read_limits(*it, "limits.");
    if (!limits) return std::unexpected(limits.error());
    out.limits = *limits;
  }
  auto step = read_limits(value, "");
  if (!step) return std::unexpected(step.error());
  out.step = *step;
  if (auto it = value.find("allowWrites"); it != value.end() && !it->is_null()) {
    if (!it->is_boolean()) return std::unexpected("allowWrites must be a boolean");
    out.allow_writes = it->get<bool>();
  }
  return out;
}

Limits effective_limits(const SqlRequestDto& request) {
  Limits out;
  out.max_rows = pick(request.step.max_rows, request.limits.max_rows, 1, 1000000, 10000);
  out.max_result_bytes = pick(request.step.max_result_bytes, request.limits.max_result_bytes, 1024, 33554432, 4194304);
  out.statement_timeout_ms =
      pick(request.step.statement_timeout_ms, request.limits.statement_timeout_ms, 1000, 300000, 30000);
  return out;
}

std::optional<std::string> config_entry(const StringMap& config, std::string_view key) {
  auto it = config.find(key);
  if (it == config.end()) return std::nullopt;
  auto value = trim(it->second);
  if (value.empty()) return std::nullopt;
  return value;
}

std::optional<std::string> first_present(const StringMap& secrets, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    auto it = secrets.find(key);
    if (it != secrets.end() && !it->second.empty()) return it->second;
  }
  return std::nullopt;
}

std::optional<std::string> login_user(const StringMap& config, const StringMap& secrets) {
  if (auto v = first_present(secrets, {"user"})) return v;
  if (auto v = first_present(secrets, {"username"})) return v;
  if (auto v = config_entry(config, "user")) return v;
  return config_entry(config, "username");
}

std::expected<std::uint16_t, DataErrorDto> port_or(const StringMap& config, std::uint16_t fallback) {
  auto value = config_entry(config, "port");
  if (!value) return fallback;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  bool ok = !digits.empty() && digits.size() <= 5 &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (ok) {
    auto number = std::stoul(std::string(digits));
    if (number <= 65535) return static_cast<std::uint16_t>(number);
  }
  return std::unexpected(
      config_error("This SQL connection declares the port \"" + *value + "\", which is not a port number."));
}

std::expected<std::string, DataErrorDto> postgres_ssl_mode(std::string_view word) {
  auto w = ascii_lower(trim(word));
  if (w == "disable" || w == "disabled" || w == "off") return "disable";
  if (w == "allow") return "allow";
  if (w == "prefer") return "prefer";
  if (w == "require" || w == "required") return "require";
  if (w == "verify-ca" || w == "verify_ca") return "verify-ca";
  if (w == "verify-full" || w == "verify_full") return "verify-full";
  return std::unexpected(config_error("This SQL connection declares the sslMode \"" + w +
                                      "\": expected disable, allow, prefer, require, verify-ca or verify-full."));
}

std::expected<std::string, DataErrorDto> mysql_ssl_mode(std::string_view word) {
  auto w = ascii_lower(trim(word));
  if (w == "disable" || w == "disabled" || w == "off") return "DISABLED";
  if (w == "allow" || w == "prefer" || w == "preferred") return "PREFERRED";
  if (w == "require" || w == "required") return "REQUIRED";
  if (w == "verify-ca" || w == "verify_ca") return "VERIFY_CA";
  if (w == "verify-full" || w == "verify_full" || w == "verify-identity") return "VERIFY_IDENTITY";
  return std::unexpected(config_error("This SQL connection declares the sslMode \"" + w +
                                      "\": expected disable, prefer, require, verify-ca or verify-full."));
}

std::expected<std::string, DataErrorDto> sqlite_path(const StringMap& config) {
  for (auto key : {"file", "path", "database"}) {
    if (auto v = config_entry(config, key)) return *v;
  }
  return std::unexpected(
      config_error("This SQLite connection declares no database file. Set the connection's file path."));
}

std::expected<StringMap, DataErrorDto> resolve_secrets(SecretReader& reader, const std::optional<std::string>& id,
                                                       const std::vector<std::string>& keys) {
  return resolve_connection_secrets(reader, id.value_or(""), keys);
}

Json scrub_value(const Json& value, const std::vector<std::string>& secrets) {
  switch (value.type()) {
    case Json::value_t::string: return redact_secrets(value.get_ref<const std::string&>(), secrets);
    case Json::value_t::array: {
      Json out = Json::array();
      for (const auto& item : value) out.push_back(scrub_value(item, secrets));
      return out;
    }
    case Json::value_t::object: {
      Json out = Json::object();
      for (const auto& [key, item] : value.items()) out[key] = scrub_value(item, secrets);
      return out;
    }
    default: return value;
  }
}

DataErrorDto classify_error(std::string_view message, std::string_view causes, Phase phase, std::string_view action) {
  std::string text(message);
  if (!causes.empty()) text.append(" | ").append(causes);
  auto lower = ascii_lower(text);
  auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
  DataErrorKind kind;
  if (has("timed out") || has("timeout")) {
    kind = DataErrorKind::Timeout;
  } else if (phase == Phase::Statement) {
    kind = has("cancel") || has("abort") ? DataErrorKind::Aborted : DataErrorKind::Unknown;
  } else if (has("dns") || has("resolve") || has("name or service") || has("failed to lookup")) {
    kind = DataErrorKind::Dns;
  } else if (has("tls") || has("ssl") || has("certificate") || has("handshake")) {
    kind = DataErrorKind::Tls;
  } else {
    kind = DataErrorKind::Connect;
  }
  std::string out = "Could not ";
  out.append(action).append(" (").append(data_error_kind_name(kind)).append("): ").append(message);
  return DataErrorDto{kind, std::move(out)};
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    auto n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
             static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  if (i < bytes.size()) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    bool two = i + 1 < bytes.size();
    if (two) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += two ? alphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace zelkor::sql
