#pragma once

#include "lib/command_table.h"
#include "oauth/http_request.h"
#include "oauth/loopback.h"

namespace zelkor::oauth {

struct OAuthLimits {
  LoopbackTimings loopback;
  HttpRequestLimits http;
};

// `http_request` and the three loopback commands with the given limits (the app uses the defaults).
void register_oauth_commands(CommandTable& table, const OAuthLimits& limits);

}  // namespace zelkor::oauth
