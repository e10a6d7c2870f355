// The files the generator writes, each built from the model as one text.
#pragma once

#include <string>

#include "olv_dashboard/proto/generator/model.h"

namespace olv_dashboard::gen {

std::string emit_messages_header(const Model& model);   // messages.h
std::string emit_codec_source(const Model& model);      // messages_codec.cpp
std::string emit_text_source(const Model& model);       // messages_text.cpp
std::string emit_json_header(const Model& model);       // messages_json.h
std::string emit_json_source(const Model& model);       // messages_json.cpp
std::string emit_operations_header(const Model& model); // operations.h
std::string emit_descriptor_source(const Model& model); // descriptor_set.cpp

// Shared by the emitters.
std::string cpp_value_type(const Field& field);  // element / value type
std::string cpp_member_type(const Field& field); // the member as declared
std::string key_literal(const Field& field);     // "0x80, 0x01"
inline const char* kGeneratedBanner =
    "// Generated from olv_dashboard.proto by olv_dashboard_protoc_gen. Do not edit.\n";

}  // namespace olv_dashboard::gen
