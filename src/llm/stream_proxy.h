#pragma once

#include <string>
#include <string_view>

#include "lib/command_table.h"
#include "llm/model_commands.h"

namespace zelkor::llm {

inline constexpr std::string_view LLM_STREAM_EVENT = "llm-stream-event";
inline constexpr std::string_view KEY_PLACEHOLDER = "{{API_KEY}}";

// `llm_proxy_stream`: runs the stream on the calling thread until it ends; events carry every outcome
// from the send on, the returned error only the refusals before it.
CommandResult proxy_stream(const Json& args, CommandEnv& env, const ModelCommandConfig& config);

// `cancel_llm_stream`: stops the stream of that id, if it still runs.
void cancel_stream(std::string_view request_id);

// Stops every running stream (application exit).
void cancel_all_streams();

// Number of streams in the registry (tests check that nothing is left behind).
std::size_t active_stream_count();

}  // namespace zelkor::llm
