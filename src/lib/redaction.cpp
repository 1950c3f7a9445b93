#include "lib/redaction.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "lib/command_table.h"
#include "lib/text.h"

namespace zelkor {
namespace {

std::string without_padding(std::string base64) {
  while (!base64.empty() && base64.back() == '=') base64.pop_back();
  return base64;
}

// The same escapes with a-f for A-F, as some servers write them back.
std::string with_lower_case_hex(std::string escaped) {
  for (std::size_t i = 0; i + 2 < escaped.size(); ++i) {
    if (escaped[i] != '%') continue;
    for (std::size_t k = i + 1; k <= i + 2; ++k) {
      if (escaped[k] >= 'A' && escaped[k] <= 'F') escaped[k] = static_cast<char>(escaped[k] - 'A' + 'a');
    }
    i += 2;
  }
  return escaped;
}

// The JSON string of the value without its quotes.
std::string json_escaped(std::string_view value, bool ascii_only) {
  std::string quoted = Json(std::string(value)).dump(-1, ' ', ascii_only, Json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

// "/" written "\/", as some JSON writers do.
std::string with_escaped_slashes(std::string_view escaped) {
  std::string out;
  for (char c : escaped) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

// Below this a plain search is quicker than setting up a skipping one.
constexpr std::size_t SHORT_TEXT_BYTES = 4096;

// Whether any form occurs in a long text, in one pass for all forms (a body is read once, not once per form). Every
// form is at least `window` bytes long, so each occurrence covers one of the byte pairs sampled every window - 1
// bytes; only a sampled pair that some form holds is looked at further, and then only at the forms and offsets
// that hold it. The samples do not depend on each other, so the pass runs at the speed of memory, and a body full of
// a secret's first byte costs no more than any other.
bool long_text_holds_any(std::string_view text, const std::vector<std::string>& forms) {
  std::size_t window = forms.front().size();
  for (const auto& form : forms) window = std::min(window, form.size());
  window = std::min<std::size_t>(window, 256);  // a longer stride skips little more and indexes more pairs
  if (window < 3 || text.size() < window) {
    return std::any_of(forms.begin(), forms.end(),
                       [&](const std::string& form) { return text.find(form) != std::string_view::npos; });
  }
  auto pair_at = [](const unsigned char* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); };
  struct Gram {
    std::uint16_t pair;
    std::uint16_t offset;
    const std::string* form;
  };
  std::vector<Gram> grams;
  std::vector<std::uint64_t> held(65536 / 64, 0);
  for (const auto& form : forms) {
    const auto* f = reinterpret_cast<const unsigned char*>(form.data());
    for (std::size_t offset = 0; offset + 1 < window; ++offset) {
      auto pair = pair_at(f + offset);
      grams.push_back({pair, static_cast<std::uint16_t>(offset), &form});
      held[pair / 64] |= std::uint64_t{1} << (pair % 64);
    }
  }
  std::sort(grams.begin(), grams.end(), [](const Gram& a, const Gram& b) { return a.pair < b.pair; });

  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const std::size_t stride = window - 1;
  for (std::size_t i = 0; i + 1 < n; i += stride) {
    const std::uint16_t pair = pair_at(p + i);
    if ((held[pair / 64] >> (pair % 64) & 1) == 0) continue;
    auto first = std::lower_bound(grams.begin(), grams.end(), pair,
                                  [](const Gram& gram, std::uint16_t value) { return gram.pair < value; });
    for (auto it = first; it != grams.end() && it->pair == pair; ++it) {
      if (it->offset > i) continue;
      const std::size_t start = i - it->offset;
      if (n - start >= it->form->size() && std::memcmp(p + start, it->form->data(), it->form->size()) == 0) return true;
    }
  }
  return false;
}

bool holds_any(std::string_view text, const std::vector<std::string>& forms) {
  // Most texts hold no secret at all: leave them uncopied past the one copy the caller gets.
  if (forms.empty()) return false;
  if (text.size() >= SHORT_TEXT_BYTES) return long_text_holds_any(text, forms);
  return std::any_of(forms.begin(), forms.end(),
                     [&](const std::string& form) { return text.find(form) != std::string_view::npos; });
}

std::string replace_all(std::string_view text, const std::vector<std::string>& forms) {
  std::string out(text);
  for (const auto& form : forms) {
    // Most forms are absent from most texts: only rebuild the text when there is a hit.
    if (out.find(form) == std::string::npos) continue;
    std::string next;
    next.reserve(out.size());
    std::size_t pos = 0;
    while (true) {
      auto hit = out.find(form, pos);
      if (hit == std::string::npos) break;
      next.append(out, pos, hit - pos).append(REDACTED);
      pos = hit + form.size();
    }
    next.append(out, pos, std::string::npos);
    out = std::move(next);
  }
  return out;
}

}  // namespace

Redaction::Redaction(const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) add_secret(secret);
}

void Redaction::add_secret(std::string_view value) {
  if (value.size() < MIN_REDACTED_SECRET_BYTES) return;
  keep(std::string(value));
  for (auto alphabet : {text::Base64Alphabet::Standard, text::Base64Alphabet::UrlSafe}) {
    std::string base64 = text::base64_encode(value, alphabet);
    keep(base64);
    keep(without_padding(std::move(base64)));
  }
  const std::string escaped = text::percent_encode(value, text::PlusSign::Kept);
  keep(escaped);
  keep(with_lower_case_hex(escaped));
  const std::string form = text::percent_encode(value, text::PlusSign::Space);
  keep(form);
  keep(with_lower_case_hex(form));
  for (bool ascii_only : {false, true}) {
    const std::string json = json_escaped(value, ascii_only);
    keep(json);
    keep(with_escaped_slashes(json));
  }
}

void Redaction::add_form(std::string_view form) {
  if (form.size() >= MIN_REDACTED_SECRET_BYTES) keep(std::string(form));
}

void Redaction::keep(std::string form) {
  if (std::find(m_forms.begin(), m_forms.end(), form) != m_forms.end()) return;
  auto at = std::find_if(m_forms.begin(), m_forms.end(), [&](const auto& kept) { return kept.size() < form.size(); });
  m_forms.insert(at, std::move(form));
}

bool holds_secret(std::string_view text, const Redaction& redaction) {
  return holds_any(text, redaction.forms());
}

std::string scrub(std::string_view text, const Redaction& redaction) {
  if (!holds_any(text, redaction.forms())) return std::string(text);
  return replace_all(text, redaction.forms());
}

std::string scrub(std::string&& text, const Redaction& redaction) {
  if (!holds_any(text, redaction.forms())) return std::move(text);
  return replace_all(text, redaction.forms());
}

}  // namespace zelkor
