#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zelkor {

using ResponseHeaders = std::map<std::string, std::string>;

// Response headers as the page sees them: lower-case names; values with a byte other than tab or 0x20-0x7E left
// out; repeats joined with ", " in arrival order. Each listed secret is redacted from every value.
ResponseHeaders collect_headers(const std::vector<std::pair<std::string, std::string>>& headers,
                                const std::vector<std::string>& secrets = {});

}  // namespace zelkor
