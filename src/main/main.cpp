#include <csignal>
#include <cstring>

#include "lib/shell.h"
#include "lib/startup.h"
#include "llm/secret_store.h"
#include "main/register_all.h"

int main(int argc, char** argv) {
  // A child that exits while we write to its pipe must not end the app.
  std::signal(SIGPIPE, SIG_IGN);
  if (argc == 2 && std::strcmp(argv[1], "--probe-gl-renderer") == 0) return zelkor::probe_gl_renderer();
  zelkor::StartupOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
  return zelkor::run(zelkor::register_all_commands, zelkor::llm::secret_reader(), options);
}
