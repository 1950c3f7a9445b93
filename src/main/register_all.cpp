/*
 * Fills one command table from all the families and describes such a table as JSON. The surface
 * check runs both in turn and compares the result with a committed report, so the strings and the
 * order produced here are part of that contract.
 */
#include "main/register_all.h"

#include "commands/register.h"
#include "data/register.h"
#include "decisions/register.h"
#include "deploy_assets/register.h"
#include "llm/register.h"
#include "mcp/register.h"
#include "oauth/register.h"
#include "ollama/register.h"
#include "process/register.h"
#include "sql/register.h"
#include "web_fetch/register.h"

namespace zelkor {
namespace {

const char* kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::String: return "string";
    case ArgKind::OptionalString: return "string?";
    case ArgKind::StringList: return "string list";
    case ArgKind::StringMap: return "string map";
    case ArgKind::OptionalU64: return "u64?";
    case ArgKind::OptionalU16: return "u16?";
    case ArgKind::Object: return "object";
    case ArgKind::OptionalObject: return "object?";
  }
  // Reached only by a value outside the listed kinds; a new kind needs its own case to get a name
  // in the report.
  return "?";
}

}  // namespace

void register_all_commands(CommandTable& table) {
  commands::register_commands_commands(table);
  deploy_assets::register_deploy_assets_commands(table);
  process::register_process_commands(table);
  decisions::register_decisions_commands(table);
  sql::register_sql_commands(table);
  data::register_data_commands(table);
  web_fetch::register_web_fetch_commands(table);
  oauth::register_oauth_commands(table);
  llm::register_llm_commands(table);
  ollama::register_ollama_commands(table);
  // Does more than add commands: it also ignores SIGPIPE for the whole process and adds a shutdown
  // hook.
  mcp::register_mcp_commands(table);
}

Json command_surface(const CommandTable& table) {
  Json surface = Json::array();
  for (const auto& [name, spec] : table.all()) {
    Json args = Json::array();
    // Arguments keep their declared order, so reordering them in a spec changes the surface.
    for (const auto& arg : spec.args) args.push_back({{"key", arg.key}, {"kind", kind_name(arg.kind)}});
    surface.push_back({{"name", name},
                       {"execution", spec.execution == Execution::Sync ? "sync" : "async"},
                       {"queue", spec.queue == Queue::ToolServers ? "tool-servers" : "pool"},
                       {"args", args}});
  }
  return surface;
}

}  // namespace zelkor
