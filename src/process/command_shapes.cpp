/*
 * Matches a program and its arguments against a fixed set of shapes and refuses whatever fits
 * none. allowed_arguments chooses by program name, the shape functions compare the argument count
 * and each position, and the character checks cover the parts a caller may vary, such as a secret
 * name or URL. Nothing is stored between calls.
 */
#include "process/command_shapes.h"

#include <algorithm>

namespace zelkor::process {
namespace {

using Args = std::vector<std::string>;

// True for empty text, so callers that need content test for emptiness themselves.
bool all_of(std::string_view text, bool (*allowed)(char)) {
  return std::all_of(text.begin(), text.end(), allowed);
}

bool is_upper_or_digit_or_underscore(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool is_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
bool is_url_char(char c) {
  // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above the
  // limit.
  return c > ' ' && c < 0x7F;
}

// A worker secret name, ^[A-Z][A-Z0-9_]*$.
bool is_secret_name(std::string_view name) {
  return !name.empty() && is_upper(name[0]) && all_of(name, is_upper_or_digit_or_underscore);
}

// A workflow id that the tool cannot take for an option: no leading "-".
bool is_workflow_id(std::string_view id) {
  return !id.empty() && id[0] != '-' && all_of(id, is_id_char);
}

bool is_http_url(std::string_view url) {
  return (url.starts_with("https://") || url.starts_with("http://")) && all_of(url, is_url_char);
}

bool is_method(std::string_view method) {
  return !method.empty() && method.size() <= 16 && all_of(method, is_upper);
}

bool npm_shape(const Args& a) {
  return a.size() == 3 && (a[0] == "install" || a[0] == "ci") && a[1] == "--no-audit" && a[2] == "--no-fund";
}

bool wrangler_shape(const Args& a) {
  // The tool name is a[0] and was matched by npx_shape, so {"wrangler", "deploy"} has size 2.
  if (a.size() == 2) return a[1] == "deploy";
  if (a.size() == 4 && a[1] == "deploy") return a[2] == "--config" && a[3] == "wrangler.byo.jsonc";
  // Only the name of the secret is an argument; its value has no place in the shape.
  return a.size() == 4 && a[1] == "secret" && a[2] == "put" && is_secret_name(a[3]);
}

bool aws_shape(const Args& a) {
  if (a.size() == 2) return a[1] == "plan" || a[1] == "deploy" || a[1] == "outputs" || a[1] == "doctor";
  if (a.size() == 3) return a[1] == "monitor-url" && is_workflow_id(a[2]);
  return a.size() == 4 && a[1] == "request" && is_http_url(a[2]) && is_method(a[3]);
}

bool npx_shape(const Args& a) {
  if (a.empty()) return false;
  if (a[0] == "wrangler") return wrangler_shape(a);
  if (a[0] == "zelkor-aws") return aws_shape(a);
  return false;
}

}  // namespace

std::expected<Args, std::string> allowed_arguments(std::string_view program, const Args& args) {
  // The comparison is exact, so a path or another letter case is refused too.
  if (program != "npm" && program != "npx") {
    return std::unexpected("Program '" + std::string(program) + "' is not allowed.");
  }
  // The arguments are not repeated in the sentence: a misused call might carry something private.
  if (program == "npm") {
    if (!npm_shape(args)) return std::unexpected(std::string("These arguments are not allowed for npm."));
    return args;
  }
  if (!npx_shape(args)) return std::unexpected(std::string("These arguments are not allowed for npx."));
  // The option must stand before the tool name for npx to take it as its own: {"wrangler",
  // "deploy"} becomes {"--no", "wrangler", "deploy"}.
  Args with_no{"--no"};
  with_no.insert(with_no.end(), args.begin(), args.end());
  return with_no;
}

}  // namespace zelkor::process
