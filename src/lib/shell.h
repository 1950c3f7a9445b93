#pragma once

#include "lib/app_context.h"
#include "lib/command_table.h"

namespace zelkor {

struct ShellOptions {
  bool automation = false;  // let a WebDriver session drive the main view
};

// Prints the GL renderer that this display gives a window (GL_RENDERER) on standard output and answers the exit
// status. The app runs itself with --probe-gl-renderer for it, so the GL driver never loads into the app itself.
int probe_gl_renderer();

// Opens the main window with the embedded front end and runs the GTK main loop until the window closes.
// Returns an error sentence when the window cannot be created.
std::expected<void, std::string> run_shell(const ApplicationContext& context, CommandTable& table,
                                           const AppPaths& paths, SecretReader& secrets, const ShellOptions& options);

}  // namespace zelkor
