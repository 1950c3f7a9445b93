#pragma once

#include <string>
#include <string_view>

namespace zelkor::sql {

// The standard Base64 alphabet with "=" padding.
std::string base64_encode(std::string_view bytes);

}  // namespace zelkor::sql
