#include "src/model_engine/models/rig/rig.h"

#include <fmt/format.h>

#include "olv-model-server/src/launch.h"
#include "platform/json/write.h"
#include "platform/log/log.h"
#include "src/logstore/logstore.h"
#include "src/model_engine/models/rig/tool_detection.h"
#include "src/model_engine/text.h"

namespace olv::model_engine {

namespace {

constexpr std::string_view kRigLog = "model_engine::rig";

std::string optional_text(const std::optional<std::uint32_t>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

// A tool the switches leave out of enabledBuiltinTools is on.
bool switched_on(const RigOptions& options, std::string_view name) {
  auto it = options.enabled_builtin_tools.find(std::string(name));
  return it == options.enabled_builtin_tools.end() || it->second;
}

}  // namespace

Rig::Rig(RigModel model, RigServices services) : model_(std::move(model)), services_([&] {
  if (!services.launch_local_server) services.launch_local_server = real_local_server_launcher();
  if (!services.builtin_tools) services.builtin_tools = std::make_shared<BuiltinTools>();
  return std::move(services);
}()) {}

std::shared_ptr<Rig> Rig::local(std::string path, std::optional<std::string> mmproj, RigServices services) {
  return std::make_shared<Rig>(RigModel{std::move(path), std::move(mmproj), {}, {}, {}}, std::move(services));
}

std::shared_ptr<Rig> Rig::remote(std::string base_url, std::string model, std::string api_key, RigServices services) {
  return std::make_shared<Rig>(RigModel{{}, {}, std::move(base_url), std::move(model), std::move(api_key)},
                               std::move(services));
}

bool Rig::is_loaded() const {
  if (is_remote()) return *client_.read() != nullptr;
  auto server = server_.read();
  if (!*server) return false;
  // A server that died (killed, crashed) leaves its handle behind; the
  // model is not loaded then, so the next caller starts it again.
  if ((*server)->has_exited()) {
    log::warn(kRigLog, "llama-server at {} has exited; the model needs to be loaded again", (*server)->base_url());
    return false;
  }
  return true;
}

Result<std::uint32_t> Rig::get_token_length(std::string_view text) {
  if (is_remote()) return static_cast<std::uint32_t>((text.size() + 3) / 4);
  auto server = server_.read();
  if (!*server) return std::unexpected(Error("model needs to be initialized"));
  auto count = (*server)->count_tokens(text);
  if (!count) return std::unexpected(Error(std::move(count.error())));
  return *count;
}

Result<std::uint32_t> Rig::get_max_token_length(const std::optional<json::Value>& settings) {
  return RigOptions::from_json(settings, "Rig::get_max_token_length").token_window;
}

Result<void> Rig::load(const std::optional<json::Value>& settings) {
  const RigOptions options = RigOptions::from_json(settings, "Rig::load");
  if (!is_remote() && !model_.path) return std::unexpected(Error("Either remote_url or path must be provided"));
  const LoadInFlight load(*this);
  std::unique_lock loading(load_mutex_, std::try_to_lock);
  if (!loading) {
    loading.lock();
    // The load (or reload) it waited for has started the model: a second
    // server would only replace that one.
    if (is_loaded() && unloads_.load() == load.counted()) return {};
  }
  return load_locked(options, load.counted());
}

Result<void> Rig::load_locked(const RigOptions& options, std::uint64_t unloads_seen) {
  // Taken before the count is read: an unload counted after that read
  // cancels this very token.
  const runtime::CancellationToken cancelled = loads_.read()->token();
  // An unload while it waited for the load before it: nothing to start.
  if (unloads_.load() != unloads_seen) return std::unexpected(Error(std::string(kUnloadedWhileLoading)));
  // Read after the count: a retirement later than this read still counts
  // its unload before the install below looks.
  if (retired_) return std::unexpected(Error(std::string(kReplacedBackend)));
  if (is_remote()) {
    log::debug(kRigLog, "Loading remote model: {}", *model_.remote_url);
    return install(unloads_seen, {.client = std::make_shared<const llm::OpenAiClient>(
                                      *model_.remote_url, model_.api_key.value_or(""),
                                      services_.reply_silence.value_or(llm::kRemoteSilence)),
                                  .tool_calling = true,
                                  .vision = true});
  }

  model_server::LocalServerRequest request;
  request.model.path = *model_.path;
  if (model_.mmproj) request.model.mmproj = *model_.mmproj;
  request.token_window = options.token_window;
  request.cancel = cancelled;
  auto started = services_.launch_local_server(request);
  if (!started && unloads_.load() != unloads_seen) return std::unexpected(Error(std::string(kUnloadedWhileLoading)));
  if (!started) return std::unexpected(Error(std::move(started.error())));
  Loaded loaded{.server = std::move(*started)};

  loaded.inferred = loaded.server->inferred_context_window();
  log::debug(kRigLog, "inferred_ctx: {}", optional_text(loaded.inferred));
  const std::string base_url = loaded.server->base_url();
  auto found = probe_capabilities(base_url, model_.mmproj.has_value());
  loaded.client =
      std::make_shared<const llm::OpenAiClient>(base_url, "", services_.reply_silence.value_or(llm::kLocalSilence));
  loaded.tool_calling = found.tool_calling;
  loaded.vision = found.vision;
  loaded.window = options.token_window;
  return install(unloads_seen, std::move(loaded));
}

Result<void> Rig::install(std::uint64_t unloads_seen, Loaded loaded) {
  std::unique_ptr<LocalServerHandle> previous;
  std::optional<StopHandle> pending;
  bool overtaken = false;
  std::optional<std::uint64_t> serial;
  {
    auto server = server_.write();
    // Checked under the lock that an unload's release takes after counting:
    // either this load comes first and the release removes it, or it sees
    // the count and yields.
    overtaken = unloads_.load() != unloads_seen;
    if (!overtaken) {
      previous = std::exchange(*server, std::move(loaded.server));
      installed_at_ = unloads_seen;
      if (*server) serial = ++server_serial_;
      *client_.write() = std::move(loaded.client);
      *inferred_context_window_.write() = loaded.inferred;
      *tool_calling_supported_.write() = loaded.tool_calling;
      *vision_supported_.write() = loaded.vision;
      if (!is_remote()) *current_context_window_.write() = loaded.window;
      // A running answer's handle goes without firing; dropping it stops
      // that answer all the same.
      pending = std::exchange(*stop_sender_.write(), std::nullopt);
    }
  }
  // Servers stop outside the lock.
  previous.reset();
  pending.reset();
  loaded.server.reset();
  if (overtaken) return std::unexpected(Error(std::string(kUnloadedWhileLoading)));
  if (serial) watch_server(*serial);
  return {};
}

void Rig::watch_server(std::uint64_t serial) {
  std::weak_ptr<Rig> self = weak_from_this();
  if (self.expired()) return;
  auto server = server_.read();
  if (!*server || server_serial_ != serial) return;
  (*server)->on_exit([self, serial] {
    if (auto rig = self.lock()) rig->server_ended(serial);
  });
}

void Rig::server_ended(std::uint64_t serial) {
  std::unique_ptr<LocalServerHandle> ended;
  {
    auto server = server_.write();
    // Replaced or stopped meanwhile: that was not this server's own end.
    if (!*server || server_serial_ != serial) return;
    ended = std::move(*server);
    *client_.write() = nullptr;
    *current_context_window_.write() = std::nullopt;
  }
  log::warn(kRigLog, "llama-server at {} has ended by itself; the model needs to be loaded again", ended->base_url());
  ended.reset();
  const std::function<void()> lost = *lost_.read();
  if (lost) lost();
}

void Rig::release(std::optional<std::uint64_t> unload) {
  std::optional<StopHandle> running = std::exchange(*stop_sender_.write(), std::nullopt);
  running.reset();
  auto server = server_.write();
  // A load asked for after this unload keeps what it made.
  if (unload && installed_at_ >= *unload) return;
  *client_.write() = nullptr;
  *current_context_window_.write() = std::nullopt;
  if (*server) {
    (*server)->stop();
    server->reset();
  }
}

void Rig::unload() {
  // Counted first: a load asked for before it sees the count when it comes
  // to install, and yields.
  const std::uint64_t unload = ++unloads_;
  runtime::CancellationSource overtaken = std::exchange(*loads_.write(), runtime::CancellationSource());
  overtaken.cancel();
  end_answers(true);
  release(unload);
  // The loads it overtook discard what they started; it returns once they
  // have, so nothing of them is left.
  std::unique_lock lock(loads_mutex_);
  loads_done_.wait(lock, [&] { return loads_in_flight_.empty() || *loads_in_flight_.begin() >= unload; });
}

void Rig::retire() {
  retired_ = true;
  unload();
}

void Rig::set_lost_listener(std::function<void()> lost) { *lost_.write() = std::move(lost); }

std::vector<LlmAttribute> Rig::get_attributes() {
  std::vector<LlmAttribute> out;
  if (*tool_calling_supported_.read()) out.push_back(LlmAttribute::tool_calling);
  if (*vision_supported_.read()) out.push_back(LlmAttribute::vision);
  return out;
}

std::optional<std::uint32_t> Rig::get_inferred_token_length() {
  if (is_remote()) return model_server::kRemoteContextWindow;
  auto server = server_.read();
  if (!*server) return std::nullopt;
  return (*server)->inferred_context_window();
}

AnswerStops Rig::begin_answer() {
  auto sources = answers_.read();
  return {sources->stops.token(), sources->unloads.token()};
}

void Rig::end_answers(bool unloading) {
  // Answers still being prepared watch the source being replaced; the
  // running one is its child as well, and its request is gone on return.
  runtime::CancellationSource begun;
  {
    auto sources = answers_.write();
    if (unloading) {
      begun = std::exchange(*sources, AnswerSources{}).unloads;
    } else {
      begun = std::exchange(sources->stops, sources->unloads.token().child());
    }
  }
  begun.cancel();
  std::optional<StopHandle> running = std::exchange(*stop_sender_.write(), std::nullopt);
  if (running) running->stop_and_wait();
}

void Rig::stop_chat() { end_answers(false); }

std::vector<std::shared_ptr<llm::Tool>> Rig::offered_tools(const RigOptions& options, bool with_toolcalling,
                                                            const ToolRequestContext& context) const {
  std::vector<std::shared_ptr<llm::Tool>> tools;
  if (!with_toolcalling || !*tool_calling_supported_.read() || options.disable_tools) return tools;
  for (std::string_view name : kBuiltinToolNames) {
    if (!switched_on(options, name)) continue;
    if (auto tool = services_.builtin_tools->make(name, context)) tools.push_back(std::move(tool));
  }
  return tools;
}

Result<llm::Agent> Rig::build_agent(const RigOptions& options, bool with_toolcalling,
                                    const ToolRequestContext& context) const {
  logstore::LOGSTORE()->add("build_agent", json::Value{{"extra_options", json::to_value(write_json(options))},
                                                       {"with_toolcalling", with_toolcalling}});
  auto client = *client_.read();
  if (!client) return std::unexpected(Error("Base client not initialized. Call load() first."));
  const bool tool_calling = *tool_calling_supported_.read();

  std::array<bool, kBuiltinToolNames.size()> on{};
  for (std::size_t i = 0; i < kBuiltinToolNames.size(); ++i) on[i] = switched_on(options, kBuiltinToolNames[i]);
  log::debug(kRigLog,
             "Building agent with tools - calculator: {}, extract_webpage_text: {}, web_search: {}, "
             "browse_and_extract: {}, documents_in_conversation: {}, search_documents: {}, read_document: {}",
             on[0], on[1], on[2], on[3], on[4], on[5], on[6]);

  llm::Agent agent;
  agent.client = std::move(client);
  agent.model = model_.model.value_or("test");
  agent.additional_params = thinking_parameters(options.allow_thinking);
  agent.tools = offered_tools(options, with_toolcalling, context);
  if (with_toolcalling && tool_calling && !options.disable_tools) {
    if (agent.tools.empty()) {
      log::debug(kRigLog, "Building agent without tools (none enabled)");
    } else {
      log::debug(kRigLog, "Building agent with {} tools", agent.tools.size());
    }
  } else {
    log::debug(kRigLog, "Building agent without tools (disabled or model doesn't support tools)");
  }
  return agent;
}

json::Value thinking_parameters(bool allow_thinking) {
  if (allow_thinking) return json::Value{{"reasoning_format", "auto"}, {"skip_special_tokens", false}};
  return json::Value{{"reasoning_format", "none"},
                     {"skip_special_tokens", false},
                     {"enable_thinking", false},
                     {"chat_template_kwargs", {{"enable_thinking", false}}}};
}

void apply_request_options(llm::Agent& agent, const json::Value& options) {
  if (auto t = options.find("temperature"); options.is_object() && t != options.end() && t->is_number()) {
    agent.temperature = t->get<double>();
  }
  if (!agent.additional_params) {
    agent.additional_params = options;
  } else if (agent.additional_params->is_object() && options.is_object()) {
    for (const auto& [key, value] : options.items()) (*agent.additional_params)[key] = value;
  }
}

std::string stream_error_failure(std::string_view error) {
  // What servers say when the conversation, its images included, does not
  // fit the window: llama.cpp's server (its error type and texts) and
  // OpenAI-compatible services. A busy or failing server ("no slot
  // available", "Context size has been exceeded." when the slots' shared
  // cache ran full) and a refused request are reported in their own words.
  static constexpr std::string_view kOverflowSigns[] = {
      "exceed_context_size",       "exceeds the available context", "exceeds the context",
      "larger than the max context", "context shift is disabled",   "context_length_exceeded",
      "context length",            "context window"};
  const std::string lower = to_lower_unicode(error);
  for (std::string_view sign : kOverflowSigns) {
    if (lower.find(sign) != std::string::npos) {
      log::debug(kRigLog, "Context overflow detected: {}", error);
      return std::string(kContextOverflow);
    }
  }
  return fmt::format("stream error: {}", error);
}

std::expected<std::pair<db::rig::Message, std::vector<db::rig::Message>>, std::string>
split_multimodal_prompt_from_history(std::vector<db::rig::Message> history) {
  if (history.empty()) return std::unexpected(std::string("Expected a trailing user image message, but chat history was empty"));
  if (!std::holds_alternative<db::rig::UserMessage>(history.back())) {
    return std::unexpected(std::string("Expected trailing multimodal prompt to be a user message"));
  }
  db::rig::Message prompt = std::move(history.back());
  history.pop_back();
  return std::pair{std::move(prompt), std::move(history)};
}

}  // namespace olv::model_engine
