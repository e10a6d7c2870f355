#pragma once

// The built-in catalogue (a raw-DEFLATE JSON text inside the executable,
// inflated once per process), its conversion into LlmModel values, and the
// two classifiers that read a record's texts.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kavlo-core/src/models/records.h"

namespace olv::kavlo::models {

// The model's own capabilities followed by those its name and use case imply.
std::vector<Capability> infer_capabilities(const LlmModel& m);
UseCase use_case_from_model(const LlmModel& m);

// Raw DEFLATE (no zlib or gzip header) to bytes.
std::expected<std::string, std::string> inflate_raw(std::string_view deflated);

// The inflated built-in text; inflated on first use, then shared.
std::expected<std::string_view, std::string> embedded_catalogue_json();

// Reads a catalogue text (a list of HfModelEntry) and converts each row:
// popularity figures dropped, capabilities inferred, the attention layout
// taken from the name. Errors read "Failed to parse embedded hf_models.json: <cause>".
std::expected<std::vector<LlmModel>, std::string> parse_catalogue(std::string_view json_text);
std::expected<std::vector<LlmModel>, std::string> load_embedded();

}  // namespace olv::kavlo::models
