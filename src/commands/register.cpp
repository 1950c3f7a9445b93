/*
 * Adds three synchronous commands to the table: one reports the system version, two read and write
 * workflow files. The file commands take the path, refuse one with a NUL character, then pass it
 * to the workflow file functions and turn an error text into a failed result.
 */
#include "commands/register.h"

#include "commands/workflow_files.h"

namespace zelkor::commands {

void register_commands_commands(CommandTable& table) {
  table.add({"os_version", Execution::Sync, {}, [](const Json&, CommandEnv&) -> CommandResult {
               return Json(os_version_text(current_os_release()));
             }});
  table.add({"read_workflow_file",
             Execution::Sync,
             {{"path", ArgKind::String}},
             [](const Json& args, CommandEnv&) -> CommandResult {
               auto path = arg_string(args, "path");
               // Checked first because the file calls take C strings, which would end at the NUL
               // and name another file.
               if (auto refused = check_path_argument("read_workflow_file", path)) return fail(*refused);
               auto text = read_workflow_file(path);
               if (!text) return fail(text.error());
               return Json(*text);
             }});
  table.add({"write_workflow_file",
             Execution::Sync,
             {{"path", ArgKind::String}, {"content", ArgKind::String}},
             [](const Json& args, CommandEnv&) -> CommandResult {
               auto path = arg_string(args, "path");
               if (auto refused = check_path_argument("write_workflow_file", path)) return fail(*refused);
               auto written = write_workflow_file(path, arg_string(args, "content"));
               if (!written) return fail(written.error());
               // Success carries no data, so the caller receives JSON null.
               return Json(nullptr);
             }});
}

}  // namespace zelkor::commands
