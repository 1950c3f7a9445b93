#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "lib/command_table.h"

namespace zelkor::decisions {

// Where decision requests go. The app always uses the vendor's endpoint; tests point it at a local server.
struct DecisionEndpoint {
  std::string base_url = "https://api.kestrova.com";
  std::chrono::milliseconds timeout{30'000};
};

inline constexpr std::string_view DECISION_PATH = "/v1/orvalis";
inline constexpr std::string_view DECISION_KEY_ENTRY = "kestrova";
inline constexpr std::size_t MAX_REQUEST_BYTES = 1'048'576;
inline constexpr std::size_t MAX_RESPONSE_BYTES = 2'097'152;

// The first problem of a request body, in the user's words.
std::optional<std::string> validate_body(std::string_view body);

// Posts the request with the stored key: {status, headers, body} for any status, else a DataErrorDto.
CommandResult decision_evaluate(const std::string& body, SecretReader& secrets, const DecisionEndpoint& endpoint);

void register_decisions_commands(CommandTable& table, const DecisionEndpoint& endpoint);

// The base URL of a test setting when it names a server on this computer ("http://127.0.0.1:8123"),
// else nothing: a test build may point the key at a stand-in, never at another machine.
std::optional<std::string> loopback_base_url(std::string_view url);

}  // namespace zelkor::decisions
