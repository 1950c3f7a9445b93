#include "lib/placeholder.h"
#include "llm/register.h"

namespace zelkor::llm {

void register_model_commands(CommandTable& table) {
  table.add(placeholder("llm_proxy_stream", Execution::Async, {{"requestId", ArgKind::String}, {"provider", ArgKind::String}, {"url", ArgKind::String}, {"headers", ArgKind::StringMap}, {"body", ArgKind::String}}));
  table.add(placeholder("cancel_llm_stream", Execution::Sync, {{"requestId", ArgKind::String}}));
  table.add(placeholder("list_provider_models", Execution::Async, {{"provider", ArgKind::String}}));
  table.add(placeholder("list_bedrock_models", Execution::Async, {{"region", ArgKind::String}}));
  table.add(placeholder("list_bedrock_inference_profiles", Execution::Async, {{"region", ArgKind::String}}));
}

}  // namespace zelkor::llm
