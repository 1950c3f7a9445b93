/*
 * Turns a request path into a response from an asset table, and provides the two text steps behind
 * the page's Content-Security-Policy. A path loses one trailing slash, is decoded, and is tried
 * against a fixed list of fallbacks ending at index.html; the content type is then derived from
 * the bytes and the requested extension. For the policy, inline_scripts cuts out the script bodies
 * and content_security_policy joins their hashes into the text; the hashing happens between the
 * two, outside both.
 */
#include "lib/assets.h"

#include <algorithm>
#include <cctype>

#include "lib/app_context.h"
#include "lib/text.h"
#include "lib/text_utf8.h"

namespace zelkor {
namespace {

bool starts_with_bytes(std::string_view bytes, std::string_view signature) {
  return bytes.starts_with(signature);
}

// An empty result means that no signature matched and leaves the choice to the extension.
std::string sniff(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (starts_with_bytes(bytes, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  // The sv suffix keeps the full length. As a plain C string this signature would end at its first
  // zero byte, become empty and match every file.
  if (starts_with_bytes(bytes, "\x00\x00\x01\x00"sv)) return "image/vnd.microsoft.icon";
  if (starts_with_bytes(bytes, "wOFF"sv) || starts_with_bytes(bytes, "wOF2"sv)) return "application/font-woff";
  if (starts_with_bytes(bytes, "\x00\x01\x00\x00"sv) || starts_with_bytes(bytes, "OTTO"sv) ||
      starts_with_bytes(bytes, "true"sv)) {
    return "application/font-sfnt";
  }
  auto first = bytes.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos) {
    // 16 bytes are enough: the longest prefix tested, "<!doctype html", has 14.
    auto head = text::ascii_lower(bytes.substr(first, 16));
    if (head.starts_with("<!doctype html") || head.starts_with("<html") || head.starts_with("<head") ||
        head.starts_with("<body")) {
      return "text/html";
    }
  }
  return "";
}

// Looks only behind the last slash, so a dot in a folder name does not count: "/v1.2/readme" gives
// "", "/a/LOGO.PNG" gives "png".
std::string extension_of(std::string_view path) {
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  return dot == std::string_view::npos ? "" : text::ascii_lower(name.substr(dot + 1));
}

std::string by_extension(std::string_view ext) {
  static const std::map<std::string, std::string, std::less<>> types = {
      {"js", "text/javascript"}, {"mjs", "text/javascript"},   {"css", "text/css"},
      {"less", "text/css"},      {"sass", "text/css"},         {"styl", "text/css"},
      {"html", "text/html"},     {"json", "application/json"}, {"jsonld", "application/ld+json"},
      {"csv", "text/csv"},       {"txt", "text/plain"},        {"ico", "image/vnd.microsoft.icon"},
      {"mp4", "video/mp4"},      {"rtf", "application/rtf"},   {"bin", "application/octet-stream"},
  };
  auto it = types.find(ext);
  // Unknown and missing extensions count as HTML.
  return it == types.end() ? "text/html" : it->second;
}

}  // namespace

std::string percent_decode(std::string_view escaped) {
  // The repair has to follow the decoding, since an escape such as %FF yields a byte that is not
  // valid UTF-8.
  return text::make_valid_utf8(text::percent_decode(escaped, text::PlusSign::Kept), text::Utf8Repair::EachByte);
}

std::string content_type_for(std::string_view requested_path, std::string_view bytes) {
  auto ext = extension_of(requested_path);
  // Decided first because sniff knows no SVG signature and the extension table has no entry for
  // it, so it would end up as text/html.
  if (ext == "svg") return "image/svg+xml";
  auto sniffed = sniff(bytes);
  if (!sniffed.empty() && sniffed != "text/plain") return sniffed;
  return by_extension(ext);
}

AssetResponse serve_asset(const AssetTable& table, std::string_view request_path, std::string_view csp) {
  std::string_view path = request_path;
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  // Keys carry no leading slash: "/" has become "" and maps to index.html, "/logo%2Epng" becomes
  // "logo.png".
  std::string key = decoded.empty() ? "index.html" : (decoded.starts_with('/') ? decoded.substr(1) : decoded);

  AssetResponse response;
  response.headers["Access-Control-Allow-Origin"] = APP_ORIGIN;
  if (!csp.empty()) response.headers["Content-Security-Policy"] = std::string(csp);

  std::optional<std::string> bytes;
  std::string found;
  // The first hit wins: "oauth/callback" is found as "oauth/callback.html". A path that matches
  // nothing gets index.html with status 200, not a 404.
  for (const auto& candidate : {key, key + ".html", key + "/index.html", std::string("index.html")}) {
    bytes = table.lookup(candidate);
    if (bytes) {
      found = candidate;
      break;
    }
  }
  if (!bytes) {
    response.status = 500;
    response.content_type = "text/plain";
    response.body = "The page index.html is missing from this build.";
    return response;
  }
  // Only HTML is repaired to valid UTF-8; other files may be binary and pass unchanged. `bytes`
  // may be moved from here, so the next step reads response.body.
  response.body =
      found.ends_with(".html") ? text::make_valid_utf8(*bytes, text::Utf8Repair::EachByte) : std::move(*bytes);
  response.content_type = content_type_for(key, response.body);
  return response;
}

std::string content_security_policy(const std::vector<std::string>& inline_script_hashes) {
  std::string scripts = "script-src 'self'";
  // Hashes are inserted as given, so each must bring its own single quotes.
  for (const auto& hash : inline_script_hashes) scripts += " " + hash;
  return "default-src 'self'; " + scripts +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https: http://127.0.0.1:* "
         "http://localhost:*; font-src 'self' data:; connect-src 'self' https: wss: http://127.0.0.1:* "
         "http://localhost:* ws://127.0.0.1:* ws://localhost:*; worker-src 'self' blob:; object-src 'none'; "
         "base-uri 'self'; frame-ancestors 'none'";
}

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  // Searching the lowered copy makes tag matching case-blind. Offsets found there are used on
  // `html`, so bodies keep their original letters, on which their hashes depend.
  std::string lowered = text::ascii_lower(html);
  std::size_t at = 0;
  while ((at = lowered.find("<script", at)) != std::string::npos) {
    auto tag_end = lowered.find('>', at);
    if (tag_end == std::string::npos) break;
    std::string_view tag(lowered.data() + at, tag_end - at);
    auto close = lowered.find("</script", tag_end);
    if (close == std::string::npos) break;
    // The space or tab in front keeps an attribute such as data-src= from marking a script as
    // external.
    bool external = tag.find(" src=") != std::string_view::npos || tag.find("\tsrc=") != std::string_view::npos;
    if (!external) scripts.emplace_back(html.substr(tag_end + 1, close - tag_end - 1));
    // 8 is the length of "</script".
    at = close + 8;
  }
  return scripts;
}

}  // namespace zelkor
