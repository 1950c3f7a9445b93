/*
 * Connects four commands to the HTTP helper and to one shared set of loopback listeners. Each
 * handler reads its arguments from JSON, calls the helper and, where the helper returns a result,
 * turns an error into a command failure. The wait and cancel commands name a listener by id, so
 * they must work on the same LoopbackListeners object as the start command. The request and wait
 * commands run as Async, start and cancel as Sync.
 */
#include "oauth/register.h"

#include <memory>

#include "oauth/commands.h"

namespace zelkor::oauth {

void register_oauth_commands(CommandTable& table, const OAuthLimits& limits) {
  // The start, wait, cancel and shutdown lambdas each hold a copy of this pointer, so the
  // listeners outlive this function and last as long as one of those lambdas does.
  auto listeners = std::make_shared<LoopbackListeners>();
  table.add(CommandSpec{"http_request",
                        Execution::Async,
                        {{"url", ArgKind::String},
                         {"method", ArgKind::String},
                         {"headers", ArgKind::StringMap},
                         {"body", ArgKind::OptionalString}},
                        [limits](const Json& args, CommandEnv&) -> CommandResult {
                          // `limits` was captured by value, so the handler does not depend on the
                          // caller's object still existing when the command runs.
                          auto result = http_request(
                              HttpRequestArgs{arg_string(args, "url"), arg_string(args, "method"),
                                              arg_string_map(args, "headers"), arg_optional_string(args, "body")},
                              limits.http);
                          if (!result) return fail(result.error());
                          return *result;
                        }});
  table.add(CommandSpec{"oauth_loopback_start",
                        Execution::Sync,
                        {{"preferredPort", ArgKind::OptionalU16}},
                        [listeners](const Json& args, CommandEnv&) -> CommandResult {
                          std::optional<std::uint16_t> port;
                          if (auto value = arg_optional_u64(args, "preferredPort")) {
                            // The cast keeps the low 16 bits (65536 would become 0), so the range
                            // has to be held by the OptionalU16 kind declared for this argument.
                            port = static_cast<std::uint16_t>(*value);
                          }
                          auto started = listeners->start(port);
                          if (!started) return fail(started.error());
                          return *started;
                        }});
  table.add(CommandSpec{"oauth_loopback_wait",
                        Execution::Async,
                        {{"listenerId", ArgKind::String}},
                        [listeners, limits](const Json& args, CommandEnv&) -> CommandResult {
                          auto result = listeners->wait(arg_string(args, "listenerId"), limits.loopback);
                          if (!result) return fail(result.error());
                          return *result;
                        }});
  table.add(CommandSpec{"oauth_loopback_cancel",
                        Execution::Sync,
                        {{"listenerId", ArgKind::String}},
                        [listeners](const Json& args, CommandEnv&) -> CommandResult {
                          listeners->cancel(arg_string(args, "listenerId"));
                          return Json(nullptr);
                        }});
  // Waits end and ports are freed when the app quits.
  table.on_shutdown([listeners] { listeners->shut_down(); });
}

void register_oauth_commands(CommandTable& table) {
  register_oauth_commands(table, OAuthLimits{});
}

}  // namespace zelkor::oauth
