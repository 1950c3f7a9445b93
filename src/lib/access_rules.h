#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelkor {

// The framework-level commands ("plugin:<group>|<command>") granted to the window "main" from the
// app's own page. Application commands are not on this list; they are checked by origin only.
class AccessRules {
 public:
  static const AccessRules& main_window();

  // True when `full_name` is granted to the window `label` for a page of the app's own origin.
  bool allows(std::string_view full_name, std::string_view window_label, bool local_origin) const;
  std::size_t size() const { return m_allowed.size(); }
  const std::vector<std::string>& allowed() const { return m_allowed; }

  // The refusal text of a command that is not granted.
  static std::string refusal(std::string_view full_name);

  // The opener's scope: mailto:*, tel:*, http://*, https://*. Returns the refusal text, or nothing.
  static std::optional<std::string> check_open_url(std::string_view url);

 private:
  AccessRules();
  std::vector<std::string> m_allowed;  // sorted full names
};

}  // namespace zelkor
