#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelkor {

// Read-only table of the front end's files, compressed inside the executable.
class AssetTable {
 public:
  virtual ~AssetTable() = default;
  // The decompressed bytes for a path ("index.html" and "/index.html" are the same key).
  virtual std::optional<std::string> lookup(std::string_view key) const = 0;
};

// The production build embedded at build time (or a short notice when none was built).
const AssetTable& embedded_assets();

// The Content-Security-Policy of the served page: inline start-page scripts by hash only.
const std::string& embedded_content_security_policy();

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::map<std::string, std::string> headers;
};

// Maps one request path of the app's scheme to a response, with the path fallbacks
// (path, path.html, path/index.html, index.html) and content types by signature, then extension.
AssetResponse serve_asset(const AssetTable& table, std::string_view request_path, std::string_view csp);

std::string content_type_for(std::string_view requested_path, std::string_view bytes);
std::string percent_decode(std::string_view text);

// Builds the policy from the hashes of the inline scripts ("'sha256-...'").
std::string content_security_policy(const std::vector<std::string>& inline_script_hashes);

// Inline <script> bodies of an HTML page (scripts with a src attribute are skipped).
std::vector<std::string> inline_scripts(std::string_view html);

}  // namespace zelkor
