#include "lib/json_text.h"

namespace zelkor {
namespace {

constexpr std::uint64_t JSON_TEXT_SUBTYPE = 0x4A;  // 'J'

bool is_json_text(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == JSON_TEXT_SUBTYPE;
}

void append_dump(std::string& out, const Json& value) {
  nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                            Json::error_handler_t::replace);
  writer.dump(value, false, false, 0);
}

void write(std::string& out, const Json& value) {
  if (!holds_json_text(value)) return append_dump(out, value);
  if (is_json_text(value)) {
    const auto& bytes = value.get_binary();
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return;
  }
  if (value.is_array()) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ',';
      write(out, value[i]);
    }
    out += ']';
    return;
  }
  out += '{';
  bool first = true;
  for (const auto& [key, item] : value.items()) {
    if (!first) out += ',';
    first = false;
    append_dump(out, Json(key));
    out += ':';
    write(out, item);
  }
  out += '}';
}

}  // namespace

Json json_text(std::string_view text) {
  return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), JSON_TEXT_SUBTYPE);
}

Json json_text(Json::binary_t::container_type&& text) {
  return Json::binary(std::move(text), JSON_TEXT_SUBTYPE);
}

bool holds_json_text(const Json& value) {
  if (is_json_text(value)) return true;
  if (!value.is_structured()) return false;
  for (const auto& item : value) {
    if (holds_json_text(item)) return true;
  }
  return false;
}

std::string reply_text(const Json& value) {
  std::string out;
  write(out, value);
  return out;
}

}  // namespace zelkor
