/*
 * Assembles the application's fixed settings, identity, icon and access rules into one context,
 * and provides the version and update-address helpers. build_application_context parses
 * APP_VERSION and stores the update feed template in the plugin settings; update_endpoint later
 * fills such a template from the updater object it is given. compare orders versions that
 * SemanticVersion::parse has split into parts.
 */
#include "lib/app_context.h"

#include <charconv>
#include <cstdlib>

namespace zelkor {

// The pixels of icons/32x32.png, generated when the program is built.
extern const std::uint8_t DEFAULT_ICON_RGBA[32 * 32 * 4];

namespace {

// Accepts "0" but not "01" or an empty part. The whole text must be consumed, so "1a" fails, and
// so does a number too large for 64 bits.
bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Empty pieces are kept: "1..2" gives "1", "" and "2", and parse then rejects the empty one. The
// views point into the given text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

#ifndef ZELKOR_UPDATE_ENDPOINT
#define ZELKOR_UPDATE_ENDPOINT "https://updates.zelkor.cloud/update/stable/{{target}}/{{arch}}/{{current_version}}"
#endif
#ifndef ZELKOR_UPDATE_PUBKEY
#define ZELKOR_UPDATE_PUBKEY ""
#endif

// The update feed and its signature key are settings of the build. Test builds may point them at a stand-in
// from the environment, the feed only on this computer.
std::string update_setting(const char* variable, const char* built_in, bool loopback_only) {
#ifdef ZELKOR_TEST_HOOKS
  const char* value = std::getenv(variable);
  // A variable that is set but empty counts as unset and leaves the built-in value in force.
  if (value && *value) {
    std::string_view text(value);
    if (!loopback_only || text.starts_with("http://127.0.0.1:") || text.starts_with("http://localhost:")) {
      return value;
    }
  }
#else
  (void)variable;
  (void)loopback_only;
#endif
  return built_in;
}

}  // namespace

std::expected<SemanticVersion, std::string> SemanticVersion::parse(std::string_view text) {
  SemanticVersion version;
  // Build metadata is cut off before the search for a dash, because it may contain dashes itself:
  // "1.0.0+a-b" has build "a-b" and no pre-release.
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    text = text.substr(0, plus);
  }
  auto dash = text.find('-');
  // The first dash ends the numbers and later ones belong to the pre-release, so "1.0.0-rc-1"
  // yields "rc-1".
  if (dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (version.pre_release.empty()) return std::unexpected(std::string("empty pre-release"));
    text = text.substr(0, dash);
  }
  auto parts = split(text, '.');
  if (parts.size() != 3 || !parse_number(parts[0], version.major) || !parse_number(parts[1], version.minor) ||
      !parse_number(parts[2], version.patch)) {
    return std::unexpected("not a semantic version: " + std::string(text));
  }
  return version;
}

int compare(const SemanticVersion& a, const SemanticVersion& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // With equal numbers, the side without a pre-release is the higher one: 1.0.0 ranks above
  // 1.0.0-beta.7.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    if (a.pre_release.empty() && b.pre_release.empty()) return 0;
    return a.pre_release.empty() ? 1 : -1;
  }
  auto left = split(a.pre_release, '.');
  auto right = split(b.pre_release, '.');
  for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
    bool ln = all_digits(left[i]);
    bool rn = all_digits(right[i]);
    // Numeric identifiers are compared by value, so beta.7 ranks below beta.10, which text order
    // would reverse.
    if (ln && rn) {
      std::uint64_t x = 0, y = 0;
      std::from_chars(left[i].data(), left[i].data() + left[i].size(), x);
      std::from_chars(right[i].data(), right[i].data() + right[i].size(), y);
      if (x != y) return x < y ? -1 : 1;
    } else if (ln != rn) {
      // A numeric identifier ranks below one with other characters, so 1.0.0-1 comes before
      // 1.0.0-beta.
      return ln ? -1 : 1;
    } else if (left[i] != right[i]) {
      return left[i] < right[i] ? -1 : 1;
    }
  }
  // All shared identifiers are equal here, so the longer list wins: beta ranks below beta.1.
  if (left.size() == right.size()) return 0;
  return left.size() < right.size() ? -1 : 1;
}

std::expected<ApplicationContext, std::string> build_application_context() {
  ApplicationContext context;
  auto& config = context.config;
  config.product_name = "Zelkor Agent Studio";
  config.version = APP_VERSION;
  config.identifier = APP_IDENTIFIER;
  config.dev_url = "http://127.0.0.1:7322/";
  // The feed address sits in an array of one element, which is the shape update_endpoint reads.
  config.plugins = {{"updater",
                     {{"endpoints", {update_setting("ZELKOR_UPDATE_ENDPOINT", ZELKOR_UPDATE_ENDPOINT, true)}},
                      {"pubkey", update_setting("ZELKOR_UPDATE_PUBKEY", ZELKOR_UPDATE_PUBKEY, false)},
                      {"windows", {{"installMode", "quiet"}}}}}};

  auto version = SemanticVersion::parse(APP_VERSION);
  if (!version) return std::unexpected("the application version does not parse: " + version.error());
  context.package = PackageIdentity{
      "Zelkor Agent Studio", *version, "Zelkor",
      "Zelkor Agent Studio — a visual canvas for designing, debugging, and deploying multi-agent AI workflows.",
      "zelkor-agent-studio"};

  // The array has one-byte elements, so sizeof is also the element count: 32 * 32 * 4 = 4096.
  context.default_icon_rgba.assign(DEFAULT_ICON_RGBA, DEFAULT_ICON_RGBA + sizeof DEFAULT_ICON_RGBA);
  // Points at the shared static instance; the context does not own it and must not delete it.
  context.access_rules = &AccessRules::main_window();
  return context;
}

std::string update_endpoint(const nlohmann::json& updater, std::string_view target, std::string_view arch,
                            std::string_view version) {
  // at() throws when "endpoints" is missing or empty, so the caller must pass the updater object
  // itself, not the whole plugin map.
  std::string address = updater.at("endpoints").at(0).get<std::string>();
  auto replace = [&address](std::string_view key, std::string_view value) {
    // Replaces each occurrence and resumes after the inserted value, so a value that contains the
    // key cannot cause an endless loop.
    for (auto at = address.find(key); at != std::string::npos; at = address.find(key, at + value.size())) {
      address.replace(at, key.size(), value);
    }
  };
  replace("{{target}}", target);
  replace("{{arch}}", arch);
  replace("{{current_version}}", version);
  return address;
}

}  // namespace zelkor
