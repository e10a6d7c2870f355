/*
 * Turns a host command's JSON arguments into calls on the model's own tool functions, and their
 * results or errors back into JSON answers. Each adapter reads its arguments, refuses the call
 * when a required one is missing, runs the tool and shapes the result. A direct command and
 * mcp_invoke_tool end in the same name lookup, so both routes give the same answers for the same
 * tool. The descriptors and the server entry built here also feed the capability report of
 * get_app_info.
 */
#include "src/extensions/commands/dispatch/builtin_tools.h"

#include <cmath>

#include "olv-objects/src/builtin_tools.h"
#include "platform/json/format.h"
#include "src/extensions/commands/dispatch/families.h"
#include "src/extensions/commands/dispatch/tool_arguments.h"
#include "src/extensions/install_request.h"
#include "src/model_engine/model_tools/calculator.h"
#include "src/model_engine/model_tools/documents_in_conversation.h"
#include "src/model_engine/model_tools/extract_webpage_text.h"
#include "src/model_engine/model_tools/read_document.h"
#include "src/model_engine/model_tools/search_documents.h"
#include "src/model_engine/model_tools/web_browsing/browse_and_extract.h"
#include "src/model_engine/model_tools/web_search.h"

namespace olv::extensions::host {

namespace {

namespace tools = model_engine::model_tools;

// Marks a failure of the tool itself, as in "web_search tool error: ...". A missing argument is
// answered through host_fail without this prefix, as in "web_search requires query", so the two
// can be told apart by their text.
HostAnswer tool_failed(std::string_view command, const std::string& text) {
  return host_fail(std::string(command) + " tool error: " + text);
}

HostAnswer tool_failed(std::string_view command, const model_engine::llm::ToolError& error) {
  return tool_failed(command, error.text());
}

// Failures of the plain operations that answer a bare message.
HostAnswer call_failed(std::string_view command, const std::string& message) {
  // The bare message is wrapped as a ToolError of kind call first, so its wording comes from the
  // same text() as the errors that the document tools return.
  return tool_failed(command, model_engine::llm::ToolError{model_engine::llm::ToolError::Kind::call, message}.text());
}

// JSON has no form for NaN or the infinities, so such a result becomes null and the command still
// succeeds.
json::Value number(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

// Same rule as number() for a 32-bit score: a score that is not finite becomes null, and the rest
// of its row is kept.
json::Value similarity(float value) {
  if (!std::isfinite(value)) return nullptr;
  return json::widen_f32(value);
}

// Pages from outside go through the application's HTML converter.
const vector_db::ConvertText& html_converter(const state::AppState& state) {
  return vector_db::services_or_defaults(state.document_services).convert_html;
}

// No argument is required here: a missing x or y counts as 0 and a missing operation as "add".
// Arguments of {"x": 4} therefore reach the tool as add, 4, 0.
HostAnswer calculator(const json::Value& args, const state::AppState&) {
  const double x = get_f64_arg(args, "x").value_or(0);
  const double y = get_f64_arg(args, "y").value_or(0);
  const std::string operation = get_str_arg(args, "operation").value_or("add");
  auto result = tools::calculator(operation, x, y);
  if (!result) return call_failed("calculator", result.error());
  return number(*result);
}

HostAnswer web_search(const json::Value& args, const state::AppState&) {
  auto query = get_str_arg(args, "query");
  if (!query) return host_fail("web_search requires query");
  auto found = tools::web_search(*query, tools::SearchEndpoints::from_env());
  if (!found) return call_failed("web_search", found.error());
  json::Value out = json::Value::array();
  // Each hit is a two-element array with the title first and the link second, not an object, so
  // callers depend on the positions. No hits give an empty array, not an error.
  for (const auto& [title, link] : *found) out.push_back(json::Value::array({title, link.href()}));
  return out;
}

HostAnswer browse_and_extract(const json::Value& args, const state::AppState& state) {
  // The address is accepted under either of two keys, "url" or "website"; the error text names
  // only the first.
  auto url = get_str_arg_or(args, "url", "website");
  if (!url) return host_fail("browse_and_extract requires url");
  auto text = tools::browse_and_extract(*url, {.convert_html = html_converter(state)});
  if (!text) return call_failed("browse_and_extract", text.error());
  return json::Value(std::move(*text));
}

HostAnswer extract_webpage_text(const json::Value& args, const state::AppState& state) {
  auto url = get_str_arg_or(args, "url", "website");
  if (!url) return host_fail("extract_webpage_text requires url");
  auto text = tools::extract_webpage_text(*url, {.convert_html = html_converter(state)});
  if (!text) return call_failed("extract_webpage_text", text.error());
  return json::Value(std::move(*text));
}

HostAnswer read_document(const json::Value& args, const state::AppState& state) {
  auto name = get_str_arg_or(args, "documentName", "document_name");
  if (!name) return host_fail("read_document requires documentName");
  // The chunk range is optional and goes on as an empty optional when neither key holds it,
  // leaving the choice of chunks to the tool. Only the document name is checked here.
  tools::ReadDocumentParameters params{std::move(*name), get_str_arg_or(args, "chunkRange", "chunk_range")};
  auto chunks = tools::read_document(params, state);
  if (!chunks) return tool_failed("read_document", chunks.error());
  json::Value out = json::Value::array();
  for (auto& c : *chunks) out.push_back({{"file_name", std::move(c.file_name)}, {"content", std::move(c.content)}, {"seq", c.seq}});
  return out;
}

HostAnswer search_documents(const json::Value& args, const state::AppState& state) {
  auto query = get_str_arg(args, "query");
  if (!query) return host_fail("search_documents requires query");
  tools::SearchDocumentsParameters params;
  params.query = std::move(*query);
  params.document_names = get_string_array_arg(args, "documentNames");
  // The snake_case key is consulted only when the camelCase one gave no value, so the two lists
  // are never merged. When both are absent the optional stays empty and the tool sees that no
  // names were given. The chunk limit below follows the same rule.
  if (!params.document_names) params.document_names = get_string_array_arg(args, "document_names");
  params.max_chunks = get_u8_arg(args, "maxChunks");
  if (!params.max_chunks) params.max_chunks = get_u8_arg(args, "max_chunks");
  auto results = tools::search_documents(params, state);
  if (!results) return tool_failed("search_documents", results.error());
  json::Value out = json::Value::array();
  for (auto& r : *results) {
    out.push_back({{"file_name", std::move(r.file_name)},
                   {"content", std::move(r.content)},
                   {"similarity", similarity(r.similarity)},
                   {"seq", r.seq}});
  }
  return out;
}

// The arguments are ignored, since the answer depends on the application state alone. Each name is
// put in an object of its own under "name".
HostAnswer documents_in_conversation(const json::Value&, const state::AppState& state) {
  auto names = tools::documents_in_conversation(state);
  if (!names) return tool_failed("documents_in_conversation", names.error());
  json::Value out = json::Value::array();
  for (auto& n : *names) out.push_back({{"name", std::move(n.name)}});
  return out;
}

// Presents the built-in tools as one server with an empty resource list. The arguments are not
// read, and the server entry and the descriptors are those that get_app_info reports, so both
// answers agree.
HostAnswer mcp_list_resources(const HostRequest&) {
  return json::Value{{"servers", json::Value::array({builtin_tool_server_entry()})},
                     {"tools", extension_builtin_tool_definitions()},
                     {"resources", json::Value::array()}};
}

}  // namespace

json::Value extension_builtin_tool_definitions() {
  json::Value out = json::Value::array();
  for (const auto& d : objects::get_builtin_tool_definitions()) {
    // The definition's id appears twice, as "id" and as "capability", while "name" carries its
    // title. "serverId" equals the "id" of builtin_tool_server_entry(), which lets a caller match
    // a tool to its server.
    out.push_back({{"id", d.id},
                   {"serverId", kBuiltinServerId},
                   {"name", d.title},
                   {"description", d.description},
                   {"capability", d.id},
                   {"source", kBuiltinServerId}});
  }
  return out;
}

json::Value builtin_tool_server_entry() {
  return {{"id", kBuiltinServerId}, {"name", "Olv Tramel built-in tools"}, {"kind", "builtin"}};
}

HostAnswer extension_invoke_builtin_tool(std::string_view name, const json::Value& args, const state::AppState& state) {
  using Body = HostAnswer (*)(const json::Value&, const state::AppState&);
  // These names must match the ones bound in register_tool_host_commands and their rows in
  // kHostCommands. A tool bound there but absent here would be admitted and then answered as
  // unsupported. The two mcp_ commands are left out, so mcp_invoke_tool cannot be made to invoke
  // itself through its tool id.
  static constexpr std::pair<std::string_view, Body> kTools[] = {
      {"calculator", calculator},
      {"web_search", web_search},
      {"browse_and_extract", browse_and_extract},
      {"extract_webpage_text", extract_webpage_text},
      {"read_document", read_document},
      {"search_documents", search_documents},
      {"documents_in_conversation", documents_in_conversation},
  };
  for (const auto& [tool, body] : kTools) {
    if (tool == name) return body(args, state);
  }
  return host_fail("unsupported built-in tool command: " + std::string(name));
}

HostAnswer extension_invoke_builtin_mcp_tool(const json::Value& args, const state::AppState& state) {
  auto tool = get_str_arg_or(args, "toolId", "tool_id");
  if (!tool) return host_fail("mcp_invoke_tool requires toolId");
  // Without "arguments" or "args" the tool receives an empty object, so calculator would run on
  // its defaults while web_search would report its missing query.
  json::Value arguments = json::Value::object();
  if (args.is_object()) {
    if (auto it = args.find("arguments"); it != args.end()) {
      // Presence decides, not content: if "arguments" is there, even as null, "args" is not looked
      // at.
      arguments = *it;
    } else if (auto alt = args.find("args"); alt != args.end()) {
      arguments = *alt;
    }
  }
  // The tool id is matched as it stands against the command names, and no further permission check
  // is made at this point. The tools reachable this way are free commands as well, so neither
  // route admits more than the other.
  return extension_invoke_builtin_tool(*tool, arguments, state);
}

void register_tool_host_commands(HostCommandTable& t) {
  for (std::string_view name : {"calculator", "web_search", "read_document", "search_documents",
                                "documents_in_conversation", "browse_and_extract", "extract_webpage_text"}) {
    // One body serves all seven names because it picks the tool by r.command, the name of the
    // current request, and captures nothing from the loop.
    t.bind(name, [](const HostRequest& r) { return extension_invoke_builtin_tool(r.command, r.args, r.ctx.state); });
  }
  t.bind("mcp_list_resources", mcp_list_resources);
  t.bind("mcp_invoke_tool", [](const HostRequest& r) { return extension_invoke_builtin_mcp_tool(r.args, r.ctx.state); });
}

}  // namespace olv::extensions::host
