#pragma once

#include <string_view>

namespace zelkor::net {

// True for a host name of this computer: localhost, [::1] (or ::1) and 127.0.0.0/8 in dotted form.
bool is_loopback_host(std::string_view host);

// Bearer tokens travel only over https, or over http to this computer. Every call that sends a token asks this.
bool may_carry_bearer(std::string_view url);

}  // namespace zelkor::net
