/*
 * Adds the command built by web_fetch_command() to the caller's table.
 */
#include "web_fetch/register.h"

#include "web_fetch/page_fetch.h"

namespace zelkor::web_fetch {

void register_web_fetch_commands(CommandTable& table) {
  table.add(web_fetch_command());
}

}  // namespace zelkor::web_fetch
