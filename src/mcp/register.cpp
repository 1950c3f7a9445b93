#include "mcp/register.h"

#include <csignal>
#include <memory>
#include <optional>

#include "lib/text_utf8.h"
#include "mcp/commands.h"

namespace zelkor::mcp {
namespace {

constexpr std::string_view NOT_CONNECTED = "MCP server is not connected. Re-run the workflow.";
constexpr std::string_view CLOSING = "The app is closing: the MCP server was stopped.";
constexpr std::string_view DISCONNECTED = "The tool server was disconnected.";

std::string node_key(const std::string& server_id, const std::string& key) {
  return "mcp:" + server_id + ":" + key;
}

std::string preset_key(const std::string& preset_id, const std::string& key) {
  return "mcp:preset:" + preset_id + ":" + key;
}

// A keychain failure counts as nothing stored.
std::optional<std::string> read_secret(SecretReader& secrets, const std::string& key) {
  auto value = secrets.read_secret_value(key);
  if (!value) return std::nullopt;
  return *value;
}

std::optional<std::string> node_or_preset(SecretReader& secrets, const std::string& server_id,
                                          const std::optional<std::string>& preset_id, const std::string& key) {
  if (auto value = read_secret(secrets, node_key(server_id, key))) return value;
  if (!preset_id) return std::nullopt;
  return read_secret(secrets, preset_key(*preset_id, key));
}

// White space of any script counts, as it does for every other blank field.
bool is_blank(std::string_view text) {
  return text::trim_unicode(text).empty();
}

Json initialize_params() {
  return Json{{"capabilities", Json::object()},
              {"clientInfo", {{"name", "zelkor-agent-studio"}, {"version", "0.1.0"}}},
              {"protocolVersion", "2025-03-26"}};
}

// Ends the registered server of this id and one still in its handshake; a request waiting on either fails at once.
void disconnect(SessionRegistry& sessions, const std::string& server_id) {
  for (auto& session : sessions.take(server_id)) session->terminate(std::string(DISCONNECTED));
}

// The keychain part of mcp_connect, run on the pool before the call is queued: the environment the server
// gets, or the missing-secret sentence, which the serial part reports after it has ended the old session.
Json read_connect_secrets(const Json& args, CommandEnv& env) {
  const auto server_id = arg_string(args, "serverId");
  const auto preset_id = arg_optional_string(args, "presetId");
  Json prepared = args;
  Json environment = Json::object();
  for (const auto& key : arg_string_list(args, "envKeys")) {
    auto value = node_or_preset(env.secrets, server_id, preset_id, key);
    if (!value) {
      prepared["missingSecret"] =
          "Missing secret '" + key + "' for MCP node '" + server_id +
          "'. Configure it in Settings > Integrations (application default) or override it in the node's properties.";
      return prepared;
    }
    environment[key] = std::move(*value);
  }
  prepared["environment"] = std::move(environment);
  return prepared;
}

CommandResult connect(SessionRegistry& sessions, const McpLimits& limits, const Json& args) {
  const auto server_id = arg_string(args, "serverId");
  const auto command = arg_string(args, "command");
  disconnect(sessions, server_id);

  // Secrets first, so a missing one is reported even when the command is empty too.
  if (auto missing = args.find("missingSecret"); missing != args.end()) return fail(missing->get<std::string>());
  auto extra_env = arg_string_map(args, "environment");
  if (is_blank(command)) return fail("No MCP command configured.");

  auto started = Session::start(command, arg_string_list(args, "args"), extra_env, limits.line_limit);
  if (!started) return fail(started.error());
  auto session = std::move(*started);
  Redaction redaction;
  for (const auto& [key, value] : extra_env) redaction.add_secret(value);
  session->set_redaction(std::move(redaction));
  // Followed while it starts, so a disconnect or an app exit during the handshake ends it too.
  if (!sessions.track_starting(server_id, session)) {
    session->terminate(std::string(CLOSING));
    return fail(std::string(CLOSING));
  }
  struct Untrack {
    SessionRegistry& sessions;
    const std::shared_ptr<Session>& session;
    ~Untrack() { sessions.untrack_starting(session); }
  } untrack{sessions, session};
  // A server that fails the handshake is ended here, not left running unregistered.
  auto give_up = [&](std::string message) {
    session->terminate(message);
    return fail(std::move(message));
  };
  if (auto init = session->request("initialize", initialize_params(), limits); !init) return give_up(init.error());
  if (auto error = session->notify(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}, limits)) {
    return give_up(*error);
  }
  auto tools = session->request("tools/list", Json::object(), limits);
  if (!tools) return give_up(tools.error());
  // Whoever took it meanwhile (a disconnect, the app's exit) has ended it with the reason.
  if (!sessions.promote(server_id, session)) return give_up(session->end_reason().value_or(std::string(CLOSING)));
  return Json(wire_text(*tools));
}

CommandResult call(SessionRegistry& sessions, const McpLimits& limits, const Json& args) {
  Json arguments = parse_wire(arg_string(args, "argumentsJson"));
  if (arguments.is_discarded()) arguments = Json::object();
  auto session = sessions.find(arg_string(args, "serverId"));
  if (!session) return fail(std::string(NOT_CONNECTED));
  auto result = session->request("tools/call",
                                 Json{{"arguments", std::move(arguments)}, {"name", arg_string(args, "name")}}, limits);
  // A server may echo its environment (a token it was given) in a result or an error.
  if (!result) return fail(scrub(result.error(), session->redaction()));
  return Json(scrub(wire_text(*result), session->redaction()));
}

// get_mcp_bearer's read, on the pool; the serial part only hands the value on.
Json read_bearer(const Json& args, CommandEnv& env) {
  auto value = node_or_preset(env.secrets, arg_string(args, "serverId"), arg_optional_string(args, "presetId"),
                              arg_string(args, "authKey"));
  return Json{{"bearer", value ? Json(*value) : Json(nullptr)}};
}

}  // namespace

void register_mcp_commands(CommandTable& table, const McpLimits& limits) {
  // Writing to a server that has already exited must give an error, not end the app.
  std::signal(SIGPIPE, SIG_IGN);
  auto sessions = std::make_shared<SessionRegistry>();
  table.add(
      CommandSpec{"mcp_connect",
                  Execution::Sync,
                  {{"serverId", ArgKind::String},
                   {"command", ArgKind::String},
                   {"args", ArgKind::StringList},
                   {"envKeys", ArgKind::StringList},
                   {"presetId", ArgKind::OptionalString}},
                  [sessions, limits](const Json& args, CommandEnv&) { return connect(*sessions, limits, args); },
                  Queue::ToolServers,
                  [](const Json& args, CommandEnv& env) -> CommandResult { return read_connect_secrets(args, env); }});
  table.add(CommandSpec{"mcp_call",
                        Execution::Sync,
                        {{"serverId", ArgKind::String}, {"name", ArgKind::String}, {"argumentsJson", ArgKind::String}},
                        [sessions, limits](const Json& args, CommandEnv&) { return call(*sessions, limits, args); },
                        Queue::ToolServers});
  // Not behind the serial worker: a disconnect must reach a server whose call or handshake holds that worker.
  table.add(CommandSpec{"mcp_disconnect",
                        Execution::Sync,
                        {{"serverId", ArgKind::String}},
                        [sessions](const Json& args, CommandEnv&) -> CommandResult {
                          disconnect(*sessions, arg_string(args, "serverId"));
                          return Json(nullptr);
                        },
                        Queue::Pool});
  table.add(
      CommandSpec{"get_mcp_bearer",
                  Execution::Sync,
                  {{"serverId", ArgKind::String}, {"authKey", ArgKind::String}, {"presetId", ArgKind::OptionalString}},
                  [](const Json& args, CommandEnv&) -> CommandResult { return args.at("bearer"); },
                  Queue::ToolServers,
                  [](const Json& args, CommandEnv& env) -> CommandResult { return read_bearer(args, env); }});
  // No tool server outlives the app.
  table.on_shutdown([sessions] {
    for (auto& session : sessions->take_all()) session->terminate(std::string(CLOSING));
  });
}

void register_mcp_commands(CommandTable& table) {
  register_mcp_commands(table, McpLimits{});
}

}  // namespace zelkor::mcp
