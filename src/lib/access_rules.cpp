/*
 * Decides which framework commands a page may call and which addresses may be opened. The
 * constructor flattens a fixed table of groups into full names and sorts them once; allows then
 * looks names up by binary search. main_window hands out one shared instance that offers no way to
 * change it. refusal and check_open_url need no instance, as they work from their argument alone.
 */
#include "lib/access_rules.h"

#include <algorithm>

namespace zelkor {
namespace {

// The group is part of the key: "new" is listed under image, menu and tray, and each entry grants
// only its own group's command.
struct Group {
  const char* name;
  std::vector<const char*> commands;
};

// Whatever is absent here is refused. For example, set_title is listed for tray but not for
// window, so "plugin:window|set_title" is not granted.
const std::vector<Group>& granted_groups() {
  static const std::vector<Group> groups = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "app_framework_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                  "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                  "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                  "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                  "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                  "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                  "scale_factor",       "scene_identifier",   "theme",           "title"}},
      {"dialog", {"message", "open", "save"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"process", {"restart"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
  };
  return groups;
}

// Compares case-sensitively and accepts an empty remainder, so "tel:" alone matches while "TEL:1"
// does not.
bool glob_prefix(std::string_view url, std::string_view prefix) {
  return url.starts_with(prefix);
}

}  // namespace

AccessRules::AccessRules() {
  for (const auto& group : granted_groups()) {
    for (const char* command : group.commands) {
      // Group "event" with command "emit" becomes "plugin:event|emit", the exact form that allows
      // expects.
      m_allowed.push_back(std::string("plugin:") + group.name + "|" + command);
    }
  }
  // allows relies on this order; on an unsorted list the binary search could miss granted names.
  std::sort(m_allowed.begin(), m_allowed.end());
}

const AccessRules& AccessRules::main_window() {
  // Built on the first call and kept until the program ends, so callers may hold the reference or
  // its address.
  static const AccessRules rules;
  return rules;
}

bool AccessRules::allows(std::string_view full_name, std::string_view window_label, bool local_origin) const {
  // Origin and label are checked first, so another window or a foreign page is refused whatever
  // the command is.
  if (!local_origin || window_label != "main") return false;
  // Comparing as views avoids building a string for the lookup and gives the same order as the
  // sort in the constructor.
  return std::binary_search(m_allowed.begin(), m_allowed.end(), full_name,
                            [](const auto& a, const auto& b) { return std::string_view(a) < std::string_view(b); });
}

std::string AccessRules::refusal(std::string_view full_name) {
  std::string text = "Command ";
  text.append(full_name).append(" not allowed by ACL");
  return text;
}

// An empty result means the address may be opened; a value is the reason for refusing it.
std::optional<std::string> AccessRules::check_open_url(std::string_view url) {
  // Each pattern is "<scheme>:*": any run of characters may follow the fixed prefix.
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (glob_prefix(url, prefix)) return std::nullopt;
  }
  std::string text = "Not allowed to open url ";
  text.append(url);
  return text;
}

}  // namespace zelkor
