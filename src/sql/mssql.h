#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/connection_settings.h"
#include "sql/driver.h"

namespace zelkor::sql {

// The TDS data type name of a server type code ("Int4", "NVarchar", "Datetime2").
std::string_view tds_type_name(int server_type);

// Where the login attempts of a target connect, in order. FreeTDS checks the server certificate against the host
// that its configuration names, so a connection that checks it names the host as the user gave it (FreeTDS then
// tries each address of that name itself); one that trusts the certificate pins each resolved address in turn.
std::vector<std::string> login_hosts(const MssqlTarget& target, const std::vector<std::string>& addresses);

// Why one login attempt failed, and whether a server answered it (a refused login, not an unreachable address).
struct LoginFailure {
  DataErrorDto error;
  bool server_answered = false;
};
using LoginAttempt = std::expected<std::unique_ptr<SqlSession>, LoginFailure>;
using LogIn = std::function<LoginAttempt(const std::string& host)>;

// Logs in at the first host that takes the login. An unreachable host passes the turn to the next one; a server's
// refusal ends the walk (another address of the same name would refuse the same way, and each try counts against
// the login). Past the deadline no further host is tried. The error is the last attempt's.
ConnectResult log_in_to_first(const std::vector<std::string>& hosts, const LogIn& log_in,
                              std::chrono::steady_clock::time_point deadline);

}  // namespace zelkor::sql
