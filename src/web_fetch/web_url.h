#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace zelkor::web_fetch {

// An address that passed the URL rules: http or https, no credentials, the host normalised (lower case,
// IDN names in their ASCII form, numeric IPv4 spellings written as a dotted quad).
class WebUrl {
 public:
  const std::string& text() const { return m_text; }      // serialised address, fragment included
  const std::string& scheme() const { return m_scheme; }  // "http" or "https"
  const std::string& host() const { return m_host; }      // as serialised; IPv6 literals keep their brackets
  std::uint16_t port() const { return m_port; }           // explicit, else the scheme's default

  // The redirect target `location` resolved against this address (relative references allowed).
  // The error is "<host> redirected to an invalid URL." or the message of a URL rule that it breaks.
  std::expected<WebUrl, std::string> follow(std::string_view location) const;

 private:
  friend std::expected<WebUrl, std::string> parse_web_url(std::string_view text);
  std::shared_ptr<void> m_handle;  // the parser's handle, kept for resolving relative redirects
  std::string m_text;
  std::string m_scheme;
  std::string m_host;
  std::uint16_t m_port = 0;
};

// The URL rules for the address passed in (UTF-8 text, as every command argument is): trim Unicode white
// space, parse as an absolute address, require http or https and refuse a user name or password. Errors are
// the sentences the command returns.
std::expected<WebUrl, std::string> parse_web_url(std::string_view text);

}  // namespace zelkor::web_fetch
