#pragma once

// What a command must not hand back: the secret values it used and the forms they take on the wire.

#include <string>
#include <string_view>
#include <vector>

namespace zelkor {

inline constexpr std::string_view REDACTED = "[redacted]";
inline constexpr std::size_t MIN_REDACTED_SECRET_BYTES = 8;

// The texts one call redacts: each secret of at least 8 bytes and its derived forms, each once, longest first, so
// that a secret which contains another is never left half visible.
class Redaction {
 public:
  Redaction() = default;
  explicit Redaction(const std::vector<std::string>& secrets);

  // The value, its standard and URL-safe Base64 (with and without padding), its percent-encoded forms (upper- and
  // lower-case hex) and form encoding (a blank as "+"), and its JSON-escaped forms (with and without escaped
  // non-ASCII characters and slashes). A value under 8 bytes is not redacted, nor are its forms.
  void add_secret(std::string_view value);
  // A form that the caller built itself and put on the wire (a Basic token of user:password), as it is.
  void add_form(std::string_view form);

  const std::vector<std::string>& forms() const { return m_forms; }

 private:
  void keep(std::string form);

  std::vector<std::string> m_forms;
};

// Whether the text holds any of the forms (a long text is read once for all of them).
bool holds_secret(std::string_view text, const Redaction& redaction);
// The text with every form replaced by "[redacted]"; a text that holds none comes back as it is.
std::string scrub(std::string_view text, const Redaction& redaction);
// The same for a text the caller gives up: returned without a copy when it holds no secret (a large body).
std::string scrub(std::string&& text, const Redaction& redaction);
inline std::string scrub(const char* text, const Redaction& redaction) {
  return scrub(std::string_view(text), redaction);
}

}  // namespace zelkor
