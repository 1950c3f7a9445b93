#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_table.h"
#include "llm/model_commands.h"

namespace zelkor::llm {

// The model ids of a provider's list answer, sorted by bytes without duplicates; the error is the
// reader's sentence. `field` is "data" (entries with `id`) or "models" (Gemini entries with `name`).
enum class ModelListFormat { ProviderModels, GeminiModels, BedrockModels, InferenceProfiles };
std::expected<std::vector<std::string>, std::string> read_model_list(std::string_view body, ModelListFormat format);

CommandResult list_provider_models(const Json& args, CommandEnv& env, const ModelCommandConfig& config);
CommandResult list_bedrock_models(const Json& args, CommandEnv& env, const ModelCommandConfig& config);
CommandResult list_bedrock_inference_profiles(const Json& args, CommandEnv& env, const ModelCommandConfig& config);

}  // namespace zelkor::llm
