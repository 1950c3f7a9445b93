#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/access_rules.h"

namespace zelkor {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;

  static std::expected<SemanticVersion, std::string> parse(std::string_view text);
  // Semantic-version precedence: a pre-release orders below its release; build metadata is ignored.
  friend int compare(const SemanticVersion& a, const SemanticVersion& b);
};

struct WindowSettings {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Zelkor Agent Studio";
  int width = 1200;
  int height = 800;
  int min_width = 900;
  int min_height = 600;
  bool center = true;
  bool resizable = true;
  bool decorations = true;
  bool dark_theme = true;
  bool drag_drop_enabled = false;  // drops reach the page as web drag-and-drop events
  bool incognito = false;          // persistent website data
  bool zoom_hotkeys_enabled = false;
  bool devtools = false;
};

struct PackageIdentity {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct ApplicationConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowSettings window;
  std::string dev_url;  // the development server, used only by dev builds
  nlohmann::json plugins;
};

// Framework plugins in the order they are registered at start-up.
inline constexpr std::array<const char*, 4> PLUGIN_ORDER = {"dialog", "opener", "updater", "process"};

struct ApplicationContext {
  ApplicationConfiguration config;
  PackageIdentity package;
  std::vector<std::uint8_t> default_icon_rgba;  // 32 x 32, 4 bytes a pixel
  const AccessRules* access_rules = nullptr;
};

inline constexpr const char* APP_VERSION = "1.0.0-beta.7";
inline constexpr const char* APP_IDENTIFIER = "com.zelkor.agentstudio";
inline constexpr const char* APP_ORIGIN = "zelkor://localhost";

// Builds the context from constants; fails only if a constant does not parse.
std::expected<ApplicationContext, std::string> build_application_context();

// The update address for a target, architecture and version, from the endpoint template.
std::string update_endpoint(const nlohmann::json& updater, std::string_view target, std::string_view arch,
                            std::string_view version);

}  // namespace zelkor
