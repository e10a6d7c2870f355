/*
 * Turns the compressed catalogue text into model records. The text is inflated and checked as
 * UTF-8 once, while parsing and conversion run again on each load. Failures travel as text in
 * std::expected, and a failure in either stage gets the same prefix before its cause. The
 * classifiers match lower-cased substrings of a record's name and use case; capability inference
 * runs as part of the conversion.
 */
#include "kavlo-core/src/models/catalogue.h"

#include <zlib.h>

#include <mutex>

#include "kavlo-core/src/models/quant.h"
#include "kavlo-core/src/text.h"
#include "kavlo-core/embedded_catalogue.h"
#include "platform/json/detail/utf8.h"

namespace olv::kavlo::models {
namespace {

constexpr std::string_view kParseFailure = "Failed to parse embedded hf_models.json";

// Fields move over by matching name first, because both inferences read them from m: an empty name
// would match none of the name rules.
LlmModel convert(HfModelEntry&& e) {
  LlmModel m;
  json::assign_by_name(m, std::move(e));
  m.capabilities = infer_capabilities(m);
  m.attention_layout = infer_attention_layout_from_name(m.name);
  return m;
}

}  // namespace

// Starts from a copy, so declared capabilities keep their place and nothing is removed. Each guard
// looks at the declared list and so prevents a duplicate. "Qwen2.5-VL-7B-Instruct" with none
// declared gets vision through "-vl-", then tool_use through "qwen2.5".
std::vector<Capability> infer_capabilities(const LlmModel& m) {
  const std::string name = text::lower(m.name);
  const std::string use = text::lower(m.use_case);
  std::vector<Capability> out = m.capabilities;
  if (!m.has(Capability::vision)) {
    // The dashes keep "vl" a separate part of the name; a name that ends in it has no second dash
    // and needs its own test.
    if (text::contains(name, "vision") || text::contains(name, "-vl-") || name.ends_with("-vl") ||
        text::contains_any(name, {"llava", "onevision", "pixtral"}) || text::contains_any(use, {"vision", "multimodal"})) {
      out.push_back(Capability::vision);
    }
  }
  if (!m.has(Capability::tool_use)) {
    // The Gemma rules want "-it" at the very end: "gemma-3-4b-it" matches, "gemma-3-4b-it-gguf"
    // does not.
    if (text::contains_any(use, {"tool", "function call"}) ||
        text::contains_any(name, {"qwen3", "qwen2.5", "command-r"}) ||
        (text::contains(name, "llama-3") && text::contains(name, "instruct")) ||
        (text::contains(name, "mistral") && text::contains(name, "instruct")) || text::contains(name, "hermes") ||
        (text::contains(name, "gemma-3") && name.ends_with("-it")) ||
        (text::contains(name, "gemma-4") && name.ends_with("-it"))) {
      out.push_back(Capability::tool_use);
    }
  }
  return out;
}

// The first match wins, so the order of the tests is the priority: a model named "bge-code" is
// Embedding, and a code model whose use case also mentions chat is Coding.
UseCase use_case_from_model(const LlmModel& m) {
  const std::string name = text::lower(m.name);
  const std::string use = text::lower(m.use_case);
  if (text::contains(use, "embedding") || text::contains(name, "embed") || text::contains(name, "bge")) {
    return UseCase::Embedding;
  }
  if (text::contains(name, "code") || text::contains(use, "code")) return UseCase::Coding;
  if (text::contains_any(use, {"vision", "multimodal"})) return UseCase::Multimodal;
  if (text::contains_any(use, {"reason", "chain-of-thought"}) || text::contains(name, "deepseek-r1")) {
    return UseCase::Reasoning;
  }
  if (text::contains_any(use, {"chat", "instruction"})) return UseCase::Chat;
  return UseCase::General;
}

std::expected<std::string, std::string> inflate_raw(std::string_view deflated) {
  z_stream zs{};
  // Negative window bits tell zlib to expect raw DEFLATE without a header or checksum; 15 allows
  // the largest window, 32 KB.
  if (inflateInit2(&zs, -15) != Z_OK) return std::unexpected(std::string("inflate could not start"));
  std::string out;
  // A first guess that the loop doubles when full: 1000 bytes of input start with 9024 bytes of
  // output.
  out.resize(deflated.size() * 8 + 1024);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  zs.avail_in = static_cast<uInt>(deflated.size());
  int rc = Z_OK;
  while (true) {
    if (zs.total_out == out.size()) out.resize(out.size() * 2);
    // The output pointer is set anew on each pass because resize may have moved the buffer.
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + zs.total_out);
    zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    // Each call has free output space, so no progress with no input left means the stream stopped
    // early. Empty input ends here too.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // truncated stream
  }
  const auto produced = zs.total_out;
  const bool trailing = zs.avail_in != 0;
  // Every way out of the loop passes here, so zlib's state is released once, before any result is
  // returned.
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::unexpected(std::string("invalid or truncated DEFLATE stream"));
  if (trailing) return std::unexpected(std::string("bytes after the end of the DEFLATE stream"));
  out.resize(produced);
  return out;
}

std::expected<std::string_view, std::string> embedded_catalogue_json() {
  // Initialised once even when threads race for it. A failure is kept as well and returned to
  // later callers without another attempt. The view handed out points into this string, which
  // lives until the process exits.
  static const std::expected<std::string, std::string> text = []() -> std::expected<std::string, std::string> {
    auto inflated = inflate_raw(embedded_catalogue_deflated());
    if (!inflated) return std::unexpected(inflated.error());
    if (!json::detail::is_valid_utf8(*inflated)) return std::unexpected(std::string("the text is not UTF-8"));
    return inflated;
  }();
  if (!text) return std::unexpected(std::string(kParseFailure) + ": " + text.error());
  return std::string_view(*text);
}

std::expected<std::vector<LlmModel>, std::string> parse_catalogue(std::string_view json_text) {
  auto rows = json::read_text<std::vector<HfModelEntry>>(json_text);
  if (!rows) return std::unexpected(std::string(kParseFailure) + ": " + rows.error().message());
  std::vector<LlmModel> models;
  models.reserve(rows->size());
  for (auto& row : *rows) models.push_back(convert(std::move(row)));
  return models;
}

// The models are built afresh for each caller, who owns them. The first error already carries the
// parse prefix and is passed on unchanged.
std::expected<std::vector<LlmModel>, std::string> load_embedded() {
  auto text = embedded_catalogue_json();
  if (!text) return std::unexpected(text.error());
  return parse_catalogue(*text);
}

}  // namespace olv::kavlo::models
