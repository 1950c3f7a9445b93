/*
 * Declares whitespace trimming that returns a view into its argument.
 */
#pragma once

#include <string>
#include <string_view>

namespace zelkor::decisions {

std::string_view trim(std::string_view text);

}  // namespace zelkor::decisions
