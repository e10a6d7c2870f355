// Emits the JSON form of every message, on the shared typed JSON reader and
// writer: keys are the fields' JSON names; every field is written, an absent
// optional or message field as null; reading needs every plain, repeated and
// map field's key, takes a missing or null optional as absent, and accepts an
// array of the values in field order.
#include <fmt/format.h>

#include "olv_dashboard/proto/generator/emit.h"

namespace olv_dashboard::gen {

std::string emit_json_header(const Model& model) {
  std::string out = kGeneratedBanner;
  out += R"(// JSON form of the dashboard messages, in which they travel to and from the
// interface: olv::json::read<LoginObj>(node), olv::json::to_ordered(reply).
#pragma once

#include "olv_dashboard/proto/messages.h"
#include "platform/json/read.h"
#include "platform/json/write.h"

namespace olv_dashboard {

)";
  for (const Message& msg : model.messages) {
    out += fmt::format("olv::json::Status read_json(olv::json::Node n, {0}& out);\n"
                       "olv::json::Ordered write_json(const {0}& m);\n",
                       msg.name);
  }
  out += "\n}  // namespace olv_dashboard\n";
  return out;
}

std::string emit_json_source(const Model& model) {
  std::string out = kGeneratedBanner;
  out += "#include \"olv_dashboard/proto/messages_json.h\"\n\n"
         "namespace olv_dashboard {\n\n";
  for (const Message& msg : model.messages) {
    const char* param = msg.fields.empty() ? "" : " out";
    out += fmt::format("olv::json::Status read_json(olv::json::Node n, {}&{}) {{\n"
                       "  return olv::json::Struct(\"{}\")\n",
                       msg.name, param, msg.name);
    for (const Field& f : msg.fields) {
      out += fmt::format("      .field(\"{}\", out.{})\n", f.json, f.snake);
    }
    out += "      .read(n);\n}\n\n";

    const char* m_param = msg.fields.empty() ? "" : " m";
    out += fmt::format("olv::json::Ordered write_json(const {}&{}) {{\n"
                       "  return olv::json::ObjectWriter()\n",
                       msg.name, m_param);
    for (const Field& f : msg.fields) {
      out += fmt::format("      .field(\"{}\", m.{})\n", f.json, f.snake);
    }
    out += "      .done();\n}\n\n";
  }
  out += "}  // namespace olv_dashboard\n";
  return out;
}

}  // namespace olv_dashboard::gen
