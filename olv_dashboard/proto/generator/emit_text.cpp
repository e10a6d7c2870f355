// Emits the text form of every message.
#include <fmt/format.h>

#include "olv_dashboard/proto/generator/emit.h"

namespace olv_dashboard::gen {
namespace {

// Statement that appends one value of the field's element type, held in `v`.
std::string value_text(const Field& f, const std::string& v) {
  switch (f.type) {
    case Type::String: return fmt::format("text::append_quoted(out, {});", v);
    case Type::Bytes: return fmt::format("text::append_byte_list(out, {});", v);
    case Type::Bool: return fmt::format("text::append_bool(out, {});", v);
    case Type::U32:
    case Type::U64: return fmt::format("text::append_number(out, {});", v);
    case Type::Message: return fmt::format("append_text(out, {});", v);
  }
  return {};
}

std::string field_text(const Field& f) {
  const std::string m = "m." + f.snake;
  switch (f.label) {
    case Label::Plain: return "  " + value_text(f, m) + "\n";
    case Label::Optional:
    case Label::Message:
      return fmt::format(
          "  if ({0}) {{\n"
          "    out += \"Some(\";\n"
          "    {1}\n"
          "    out += ')';\n"
          "  }} else {{\n"
          "    out += \"None\";\n"
          "  }}\n",
          m, value_text(f, "*" + m));
    case Label::Repeated:
      return fmt::format(
          "  out += '[';\n"
          "  for (std::size_t i = 0; i < {0}.size(); ++i) {{\n"
          "    if (i != 0) out += \", \";\n"
          "    {1}\n"
          "  }}\n"
          "  out += ']';\n",
          m, value_text(f, m + "[i]"));
    case Label::Map:
      return fmt::format(
          "  out += '{{';\n"
          "  {{\n"
          "    bool first = true;\n"
          "    for (const auto& [key, value] : {0}) {{\n"
          "      if (!first) out += \", \";\n"
          "      first = false;\n"
          "      text::append_quoted(out, key);\n"
          "      out += \": \";\n"
          "      {1}\n"
          "    }}\n"
          "  }}\n"
          "  out += '}}';\n",
          m, value_text(f, "value"));
  }
  return {};
}

}  // namespace

std::string emit_text_source(const Model& model) {
  std::string out = kGeneratedBanner;
  out += "#include \"olv_dashboard/proto/messages.h\"\n"
         "#include \"olv_dashboard/proto/text_form.h\"\n\n"
         "namespace olv_dashboard {\n\n";
  for (const Message& msg : model.messages) {
    if (msg.fields.empty()) {
      out += fmt::format("void append_text(std::string& out, const {0}&) {{ out += \"{0}\"; }}\n\n",
                         msg.name);
    } else {
      out += fmt::format("void append_text(std::string& out, const {}& m) {{\n", msg.name);
      for (std::size_t i = 0; i < msg.fields.size(); ++i) {
        const Field& f = msg.fields[i];
        const std::string lead = i == 0 ? msg.name + " { " : ", ";
        out += fmt::format("  out += \"{}{}: \";\n", lead, f.snake);
        out += field_text(f);
      }
      out += "  out += \" }\";\n}\n\n";
    }
    out += fmt::format(
        "std::string to_text(const {}& m) {{\n"
        "  std::string out;\n"
        "  append_text(out, m);\n"
        "  return out;\n"
        "}}\n\n",
        msg.name);
  }
  out += "}  // namespace olv_dashboard\n";
  return out;
}

}  // namespace olv_dashboard::gen
