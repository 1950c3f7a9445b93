#include <csignal>
#include <cstring>

#include "commands/register.h"
#include "data/register.h"
#include "decisions/register.h"
#include "deploy_assets/register.h"
#include "lib/startup.h"
#include "llm/register.h"
#include "llm/secret_store.h"
#include "mcp/register.h"
#include "oauth/register.h"
#include "ollama/register.h"
#include "process/register.h"
#include "sql/register.h"
#include "web_fetch/register.h"

namespace {

void register_all(zelkor::CommandTable& table) {
  zelkor::commands::register_commands_commands(table);
  zelkor::deploy_assets::register_deploy_assets_commands(table);
  zelkor::process::register_process_commands(table);
  zelkor::decisions::register_decisions_commands(table);
  zelkor::sql::register_sql_commands(table);
  zelkor::data::register_data_commands(table);
  zelkor::web_fetch::register_web_fetch_commands(table);
  zelkor::oauth::register_oauth_commands(table);
  zelkor::llm::register_llm_commands(table);
  zelkor::ollama::register_ollama_commands(table);
  zelkor::mcp::register_mcp_commands(table);
}

}  // namespace

int main(int argc, char** argv) {
  // A child that exits while we write to its pipe must not end the app.
  std::signal(SIGPIPE, SIG_IGN);
  zelkor::StartupOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
  return zelkor::run(register_all, zelkor::llm::secret_reader(), options);
}
