/*
 * Binds the names and argument shapes of the model commands to the functions that carry them out.
 * The network commands run as Async and receive a configuration beside the arguments and
 * environment, while cancelling runs as Sync and needs only a request id. Stream commands are tied
 * together by that requestId string, and a shutdown hook cancels whatever streams remain.
 */
#include "llm/model_commands.h"

#include "llm/model_lists.h"
#include "llm/register.h"
#include "llm/stream_proxy.h"

namespace zelkor::llm {

void add_model_commands(CommandTable& table, const ModelCommandConfig& config) {
  // The handler captures config by value, because register_model_commands passes a local that is
  // gone once registration returns. A reference capture would dangle at the first call.
  table.add(CommandSpec{"llm_proxy_stream",
                        Execution::Async,
                        {{"requestId", ArgKind::String},
                         {"provider", ArgKind::String},
                         {"url", ArgKind::String},
                         {"headers", ArgKind::StringMap},
                         {"body", ArgKind::String}},
                        [config](const Json& args, CommandEnv& env) { return proxy_stream(args, env, config); }});
  // The answer is null whatever cancel_stream does, so the caller learns nothing about whether the
  // id matched a stream.
  table.add(CommandSpec{"cancel_llm_stream",
                        Execution::Sync,
                        {{"requestId", ArgKind::String}},
                        [](const Json& args, CommandEnv&) -> CommandResult {
                          cancel_stream(arg_string(args, "requestId"));
                          return Json(nullptr);
                        }});
  table.add(
      CommandSpec{"list_provider_models",
                  Execution::Async,
                  {{"provider", ArgKind::String}},
                  [config](const Json& args, CommandEnv& env) { return list_provider_models(args, env, config); }});
  table.add(
      CommandSpec{"list_bedrock_models",
                  Execution::Async,
                  {{"region", ArgKind::String}},
                  [config](const Json& args, CommandEnv& env) { return list_bedrock_models(args, env, config); }});
  table.add(CommandSpec{
      "list_bedrock_inference_profiles",
      Execution::Async,
      {{"region", ArgKind::String}},
      [config](const Json& args, CommandEnv& env) { return list_bedrock_inference_profiles(args, env, config); }});
  // Streams end with the application: their threads stop waiting on the network.
  table.on_shutdown([] { cancel_all_streams(); });
}

void register_model_commands(CommandTable& table) {
  ModelCommandConfig config;
  // The endpoints must be replaced before add_model_commands, since the handlers take their own
  // copies of config there and later changes would not reach them.
  config.endpoints = with_test_stand_ins(std::move(config.endpoints));
  add_model_commands(table, config);
}

}  // namespace zelkor::llm
