/*
 * Gives plain structs and enums the free functions that carry them to and from JSON. A read_json
 * overload binds keys to members of out through a Struct or Variants chain, and the node is handed
 * over only in the closing read call, so fields and their modifiers must be named before it.
 * Records nest: a ThreadData holds Messages, these hold Contents, and each level has its own
 * overload. Some records also have a write_json, where the order of field() calls is the order of
 * keys in the text. Reader and writer repeat the key strings by hand, so a renamed key must change
 * in both.
 */
#pragma once

// Small records shaped like the system's own, read with the public API.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/json/read.h"
#include "platform/json/write.h"

namespace olv::json::testing {

// The order matters: write_json for ToolCallInfo uses the numeric value as an index into its table
// of names. A new enumerator needs a name at the same position there and a unit() line in the
// reader below.
enum class ToolCallStatus { calling, completed, failed };

// Maps the exact lowercase names to enumerators. They must match the names that write_json for
// ToolCallInfo puts out, or a written call would not read back.
inline Status read_json(Node n, ToolCallStatus& out) {
  return Variants("ToolCallStatus")
      .unit("calling", out, ToolCallStatus::calling)
      .unit("completed", out, ToolCallStatus::completed)
      .unit("failed", out, ToolCallStatus::failed)
      .read_external(n);
}

// The member order is also the order of positional initialisation, which the tests use: {"calc",
// arguments, std::nullopt, ToolCallStatus::completed}.
struct ToolCallInfo {
  std::string name;
  // A free JSON tree whose object keys come out sorted, whatever order they arrived in:
  // {"b":1,"a":2} is written as {"a":2,"b":1}, while the record around it keeps its own key order.
  Value arguments;
  // Written as null when empty, not left out. An empty optional and an optional holding a null
  // Value are different states in C++, so test the optional before looking at the Value.
  std::optional<Value> result;
  ToolCallStatus status = ToolCallStatus::calling;
};

inline Status read_json(Node n, ToolCallInfo& out) {
  return Struct("ToolCallInfo")
      .field("name", out.name)
      .field("arguments", out.arguments)
      .field("result", out.result)
      .field("status", out.status)
      .read(n);
}

inline Ordered write_json(const ToolCallInfo& t) {
  // Indexed by the enumerator's value, so completed, which is 1, gives "completed". The index is
  // not range-checked: a status cast from a number outside 0 to 2 would read past the array.
  static constexpr const char* statuses[] = {"calling", "completed", "failed"};
  return ObjectWriter()
      .field("name", t.name)
      .field("arguments", t.arguments)
      .field("result", t.result)
      .field("status", statuses[static_cast<int>(t.status)])
      .done();
}

struct TextItem {
  std::string content;
};
// Has the same member as TextItem but must stay a type of its own: the variant is filled and
// visited by type, and one type used for both could not tell the two tags apart.
struct ReasoningItem {
  std::string content;
};
// The call sits one level down under its own key, so "toolCall" appears twice in the text:
// {"type":"toolCall","toolCall":{"name":"calc",...}}.
struct ToolCallItem {
  ToolCallInfo tool_call;
};
struct ImageItem {
  std::string base64_data;
  std::string media_type;
  std::optional<std::string> file_name;
};
using MessageContent = std::variant<TextItem, ReasoningItem, ToolCallItem, ImageItem>;

// Reads only the fields of this alternative. The "type" tag that selects it belongs to the reader
// of Content, and the same holds for the three overloads that follow.
inline Status read_json(Node n, TextItem& out) {
  return Struct::variant("MessageContent::Text").field("content", out.content).read(n);
}
inline Status read_json(Node n, ReasoningItem& out) {
  return Struct::variant("MessageContent::Reasoning").field("content", out.content).read(n);
}
inline Status read_json(Node n, ToolCallItem& out) {
  return Struct::variant("MessageContent::ToolCall").field("toolCall", out.tool_call).read(n);
}
inline Status read_json(Node n, ImageItem& out) {
  return Struct::variant("MessageContent::Image")
      .field("base64Data", out.base64_data)
      .field("mediaType", out.media_type)
      .field("fileName", out.file_name)
      .read(n);
}

// A default-constructed Content holds an empty TextItem, because that is the variant's first
// alternative. Reordering MessageContent would change this starting state.
struct Content {
  MessageContent item;
};

// The string under "type" decides which alternative is stored in out.item:
// {"type":"text","content":"hi"} gives a TextItem holding "hi". The four tags must equal those
// written by write_json below.
inline Status read_json(Node n, Content& out) {
  return Variants("MessageContent")
      .fields<TextItem>("text", out.item)
      .fields<ReasoningItem>("reasoning", out.item)
      .fields<ToolCallItem>("toolCall", out.item)
      .fields<ImageItem>("image", out.item)
      .read_internal(n, "type");
}

inline Ordered write_json(const Content& c) {
  // Each alternative gets its own instantiation of the lambda. decltype(item) is a const
  // reference, so it is decayed first; otherwise none of the is_same_v tests would match and a
  // TextItem would reach the image branch, which does not compile for it.
  return std::visit(
      [](const auto& item) -> Ordered {
        using T = std::decay_t<decltype(item)>;
        ObjectWriter w;
        // The choice has to be made at compile time, since each branch names members that other
        // alternatives lack. The tag goes in first so that "type" leads the object.
        if constexpr (std::is_same_v<T, TextItem>) {
          w.field("type", "text").field("content", item.content);
        } else if constexpr (std::is_same_v<T, ReasoningItem>) {
          w.field("type", "reasoning").field("content", item.content);
        } else if constexpr (std::is_same_v<T, ToolCallItem>) {
          w.field("type", "toolCall").field("toolCall", item.tool_call);
        } else {
          // Takes what is left, which is ImageItem. A fifth alternative would also land here: it
          // fails to compile if it lacks these members, but would be tagged "image" if it had
          // them.
          w.field("type", "image")
              .field("base64Data", item.base64_data)
              .field("mediaType", item.media_type)
              .field("fileName", item.file_name);
        }
        return w.done();
      },
      c.item);
}

struct Source {
  std::string file;
  std::string content;
};

inline Status read_json(Node n, Source& out) {
  return Struct("Source").field("file", out.file).field("content", out.content).read(n);
}

// The vectors nest further records, so content goes through the Content overloads and sources
// through those of Source.
struct Message {
  std::vector<Content> content;
  std::string role;
  std::optional<std::string> agent_name;
  // Eight signed bits, so a rating lies between -128 and 127; an empty one means no rating, which
  // is different from 0.
  std::optional<std::int8_t> rating;
  std::vector<Source> sources;
};

// defaulted() applies to the field named just before it, here agentName and sources, so moving a
// line in the chain can change which key may be missing. {"content":[],"role":"user"} reads
// successfully; rating may be missing too, as an optional.
inline Status read_json(Node n, Message& out) {
  return Struct("Message")
      .field("content", out.content)
      .field("role", out.role)
      .field("agentName", out.agent_name)
      .defaulted()
      .field("rating", out.rating)
      .field("sources", out.sources)
      .defaulted()
      .read(n);
}

inline Ordered write_json(const Source& s) { return ObjectWriter().field("file", s.file).field("content", s.content).done(); }

// Empty members are still written: a message read from just content and role comes out with
// "agentName":null, "rating":null and "sources":[] added.
inline Ordered write_json(const Message& m) {
  return ObjectWriter()
      .field("content", m.content)
      .field("role", m.role)
      .field("agentName", m.agent_name)
      .field("rating", m.rating)
      .field("sources", m.sources)
      .done();
}

// These starting values also serve a new ThreadData, which holds a ThreadSettings by value.
struct ThreadSettings {
  std::uint8_t creativity = 10;
  std::string system_prompt = "built-in";
};

// Unlike the reader of ThreadData, this chain does not call defaults(); the leniency asked for
// there is not repeated for the keys inside settings.
inline Status read_json(Node n, ThreadSettings& out) {
  return Struct("ThreadSettings").field("creativity", out.creativity).field("systemPrompt", out.system_prompt).read(n);
}

// The initialisers are the state of a thread before anything is read, and they matter because the
// reader accepts missing keys.
struct ThreadData {
  std::optional<std::string> id;
  // Both timestamps start at 1 here, while the other records in this header start theirs at 0.
  std::uint64_t timestamp_created = 1;
  std::uint64_t timestamp_updated = 1;
  std::vector<Message> messages;
  std::string title = "No title";
  // A default-constructed Value is JSON null, so the empty object is asked for explicitly; code
  // that looks up settings by key then starts from an object.
  Value model_settings = Value::object();
  ThreadSettings settings;
  std::optional<std::string> original_agent_id;
  std::vector<std::string> files;
  std::optional<std::string> workspace_id;
  std::vector<std::string> group_ids;
  std::optional<std::string> parent_thread_id;
  std::optional<std::string> preferred_language;
  std::optional<Value> extension_context;
};

// defaults() at the head of the chain covers the whole record, where defaulted() covers one field.
// A key added here therefore becomes optional in the input without further marking.
inline Status read_json(Node n, ThreadData& out) {
  return Struct("ThreadData")
      .defaults()
      .field("id", out.id)
      .field("timestampCreated", out.timestamp_created)
      .field("timestampUpdated", out.timestamp_updated)
      .field("messages", out.messages)
      .field("title", out.title)
      .field("modelSettings", out.model_settings)
      .field("settings", out.settings)
      .field("originalAgentId", out.original_agent_id)
      .field("files", out.files)
      .field("workspaceId", out.workspace_id)
      .field("groupIds", out.group_ids)
      .field("parentThreadId", out.parent_thread_id)
      .field("preferredLanguage", out.preferred_language)
      .field("extensionContext", out.extension_context)
      .read(n);
}

struct DashboardLogin {
  std::string username;
  std::string password;
};

inline Status read_json(Node n, DashboardLogin& out) {
  return Struct("DashboardLogin").field("username", out.username).field("password", out.password).read(n);
}

struct MemberHighLevel {
  std::string id, username, email, full_name;
};

inline Status read_json(Node n, MemberHighLevel& out) {
  return Struct("MemberHighLevel")
      .field("id", out.id)
      .field("username", out.username)
      .field("email", out.email)
      .field("fullName", out.full_name)
      .read(n);
}

// member and email are separate optionals and nothing here ties them together, so code using an
// invite must cope with either, both or neither being set.
struct PendingInviteHighLevel {
  std::string id;
  std::optional<std::string> group_id;
  std::string workspace_id;
  std::optional<MemberHighLevel> member;
  std::optional<std::string> email;
  std::uint64_t timestamp_created = 0;
  std::uint64_t timestamp_updated = 0;
  bool is_mine = false;
};

inline Status read_json(Node n, PendingInviteHighLevel& out) {
  return Struct("PendingInviteHighLevel")
      .field("id", out.id)
      .field("groupId", out.group_id)
      .field("workspaceId", out.workspace_id)
      .field("member", out.member)
      .field("email", out.email)
      .field("timestampCreated", out.timestamp_created)
      .field("timestampUpdated", out.timestamp_updated)
      .field("isMine", out.is_mine)
      .read(n);
}

// The sizes and the flag need their initialisers: without them a default-initialised record would
// hold indeterminate values wherever the input leaves a key out.
struct ArtifactHighLevel {
  std::string id, filename, workspace_id;
  std::optional<std::string> group_id;
  std::string user_id;
  std::uint64_t file_size = 0, uploaded_size = 0;
  std::string status;
  bool is_complete = false;
  std::string created_at, object_key;
  std::optional<std::string> content_type;
  std::string artifact_endpoint_id, artifact_endpoint_name;
  std::optional<std::string> resource_type;
  // A std::map iterates by key, so the metadata is written in key order and not in the order it
  // was read.
  std::map<std::string, std::string> metadata;
};

// Input may be partial: {"id":"a1","fileSize":1048576,"metadata":{"k":"v"}} is enough, and the
// other strings stay empty, uploadedSize 0 and the optionals unset.
inline Status read_json(Node n, ArtifactHighLevel& out) {
  return Struct("ArtifactHighLevel")
      .defaults()
      .field("id", out.id)
      .field("filename", out.filename)
      .field("workspaceId", out.workspace_id)
      .field("groupId", out.group_id)
      .field("userId", out.user_id)
      .field("fileSize", out.file_size)
      .field("uploadedSize", out.uploaded_size)
      .field("status", out.status)
      .field("isComplete", out.is_complete)
      .field("createdAt", out.created_at)
      .field("objectKey", out.object_key)
      .field("contentType", out.content_type)
      .field("artifactEndpointId", out.artifact_endpoint_id)
      .field("artifactEndpointName", out.artifact_endpoint_name)
      .field("resourceType", out.resource_type)
      .field("metadata", out.metadata)
      .read(n);
}

// Writes all sixteen keys whatever their values, so reading the text back and writing it again
// gives the same text. The tests compare that text exactly, so the order of these lines counts.
inline Ordered write_json(const ArtifactHighLevel& a) {
  return ObjectWriter()
      .field("id", a.id)
      .field("filename", a.filename)
      .field("workspaceId", a.workspace_id)
      .field("groupId", a.group_id)
      .field("userId", a.user_id)
      .field("fileSize", a.file_size)
      .field("uploadedSize", a.uploaded_size)
      .field("status", a.status)
      .field("isComplete", a.is_complete)
      .field("createdAt", a.created_at)
      .field("objectKey", a.object_key)
      .field("contentType", a.content_type)
      .field("artifactEndpointId", a.artifact_endpoint_id)
      .field("artifactEndpointName", a.artifact_endpoint_name)
      .field("resourceType", a.resource_type)
      .field("metadata", a.metadata)
      .done();
}

struct RoleHighLevel {
  std::string id, name;
  std::vector<std::string> permissions, members;
};

inline Status read_json(Node n, RoleHighLevel& out) {
  return Struct("RoleHighLevel")
      .defaults()
      .field("id", out.id)
      .field("name", out.name)
      .field("permissions", out.permissions)
      .field("members", out.members)
      .read(n);
}

struct AgentHighLevel {
  std::string id, name, description, instructions;
  // Wider than the creativity of ThreadSettings, which has eight bits: 300 fits here but not
  // there, so copying between them needs a range check.
  std::uint32_t creativity = 0;
  std::uint64_t timestamp_created = 0, timestamp_updated = 0;
  std::vector<std::string> tools;
};

inline Status read_json(Node n, AgentHighLevel& out) {
  return Struct("AgentHighLevel")
      .field("id", out.id)
      .field("name", out.name)
      .field("description", out.description)
      .field("instructions", out.instructions)
      .field("creativity", out.creativity)
      .field("timestampCreated", out.timestamp_created)
      .field("timestampUpdated", out.timestamp_updated)
      .field("tools", out.tools)
      .read(n);
}

struct ToolHighLevel {
  // config_json is bound as an ordinary string, so JSON inside it stays unparsed text, unlike the
  // Value members elsewhere.
  std::string id, name, description, tool_type, config_json;
  std::uint64_t timestamp_created = 0, timestamp_updated = 0;
};

inline Status read_json(Node n, ToolHighLevel& out) {
  return Struct("ToolHighLevel")
      .field("id", out.id)
      .field("name", out.name)
      .field("description", out.description)
      .field("toolType", out.tool_type)
      .field("configJson", out.config_json)
      .field("timestampCreated", out.timestamp_created)
      .field("timestampUpdated", out.timestamp_updated)
      .read(n);
}

struct ServerHighLevel {
  std::string id, name, address, api_key;
  std::uint64_t timestamp_created = 0, timestamp_updated = 0;
};

inline Status read_json(Node n, ServerHighLevel& out) {
  return Struct("ServerHighLevel")
      .field("id", out.id)
      .field("name", out.name)
      .field("address", out.address)
      .field("apiKey", out.api_key)
      .field("timestampCreated", out.timestamp_created)
      .field("timestampUpdated", out.timestamp_updated)
      .read(n);
}

inline Ordered write_json(const ServerHighLevel& s) {
  return ObjectWriter()
      .field("id", s.id)
      .field("name", s.name)
      .field("address", s.address)
      .field("apiKey", s.api_key)
      .field("timestampCreated", s.timestamp_created)
      .field("timestampUpdated", s.timestamp_updated)
      .done();
}

// manifest_json keeps the manifest as text; reading this record does not go through
// ExtensionManifest, which has to be read from that text in a separate step.
struct ExtensionHighLevel {
  std::string id, extension_id, name, version, author, description, package_url, payload_url, payload_sha256,
      manifest_json;
  std::optional<std::string> artifact_id;
  std::uint64_t timestamp_created = 0, timestamp_updated = 0;
  bool auto_install = false;
};

inline Status read_json(Node n, ExtensionHighLevel& out) {
  return Struct("ExtensionHighLevel")
      .defaults()
      .field("id", out.id)
      .field("extensionId", out.extension_id)
      .field("name", out.name)
      .field("version", out.version)
      .field("author", out.author)
      .field("description", out.description)
      .field("packageUrl", out.package_url)
      .field("payloadUrl", out.payload_url)
      .field("payloadSha256", out.payload_sha256)
      .field("manifestJson", out.manifest_json)
      .field("artifactId", out.artifact_id)
      .field("timestampCreated", out.timestamp_created)
      .field("timestampUpdated", out.timestamp_updated)
      .field("autoInstall", out.auto_install)
      .read(n);
}

// No table is indexed by these values, so unlike ToolCallStatus their order has no effect on the
// text.
enum class ModelType { chat_llm, text2video, text2image, text_embedding, other };

// The names differ from the enumerators in case, as with "text2Video" for text2video. "other" is a
// name like the rest: nothing in this chain maps an unlisted name to it.
inline Status read_json(Node n, ModelType& out) {
  return Variants("ModelType")
      .unit("chatLlm", out, ModelType::chat_llm)
      .unit("text2Video", out, ModelType::text2video)
      .unit("text2Image", out, ModelType::text2image)
      .unit("textEmbedding", out, ModelType::text_embedding)
      .unit("other", out, ModelType::other)
      .read_external(n);
}

struct NormalHttp {
  std::string url, output_file;
  bool auto_download = false;
  std::optional<std::string> mmproj_path;
};
// The two mmproj members are independent optionals, so one may be set without the other.
struct DashboardArtifact {
  std::string artifact_id, output_file;
  bool auto_download = false;
  std::optional<std::string> mmproj_artifact_id, mmproj_output_file;
};
struct LocalFile {
  std::string path;
  std::optional<std::string> mmproj_path;
};
struct OpenAiCompatibleApi {
  std::string api_key, model, base_url;
};
using ModelDownloadEntry = std::variant<NormalHttp, DashboardArtifact, LocalFile, OpenAiCompatibleApi>;

inline Status read_json(Node n, NormalHttp& out) {
  return Struct::variant("ModelDownloadEntry::NormalHttp")
      .field("url", out.url)
      .field("outputFile", out.output_file)
      .field("autoDownload", out.auto_download)
      .field("mmprojPath", out.mmproj_path)
      .read(n);
}
inline Status read_json(Node n, DashboardArtifact& out) {
  return Struct::variant("ModelDownloadEntry::DashboardArtifact")
      .field("artifactId", out.artifact_id)
      .field("outputFile", out.output_file)
      .field("autoDownload", out.auto_download)
      .field("mmprojArtifactId", out.mmproj_artifact_id)
      .field("mmprojOutputFile", out.mmproj_output_file)
      .read(n);
}
inline Status read_json(Node n, OpenAiCompatibleApi& out) {
  return Struct::variant("ModelDownloadEntry::OpenAiCompatibleApi")
      .field("apiKey", out.api_key)
      .field("model", out.model)
      .field("baseUrl", out.base_url)
      .read(n);
}
inline Status read_json(Node n, LocalFile& out) {
  return Struct::variant("ModelDownloadEntry::LocalFile").field("path", out.path).field("mmprojPath", out.mmproj_path).read(n);
}

// Starts out holding a NormalHttp with empty strings and auto_download false, the first
// alternative of the variant.
struct DownloadEntry {
  ModelDownloadEntry entry;
};

// No tag key is passed, in contrast to Content: the variant's name is itself the key around the
// fields, as in {"localFile":{"path":"x"}}. The capitals of "openAICompatibleAPI" follow neither
// the type name nor the other tags and must be kept exactly.
inline Status read_json(Node n, DownloadEntry& out) {
  return Variants("ModelDownloadEntry")
      .fields<NormalHttp>("normalHttp", out.entry)
      .fields<DashboardArtifact>("dashboardArtifact", out.entry)
      .fields<LocalFile>("localFile", out.entry)
      .fields<OpenAiCompatibleApi>("openAICompatibleAPI", out.entry)
      .read_external(n);
}

// Only the password is a plain string. Username and email may both be unset after a read, so the
// code using the record has to handle that case.
struct LoginObj {
  std::optional<std::string> username, email;
  std::string password;
};

inline Status read_json(Node n, LoginObj& out) {
  return Struct("LoginObj")
      .field("username", out.username)
      .field("email", out.email)
      .field("password", out.password)
      .read(n);
}

struct RegisterUserObj {
  std::string username, password, full_name, email;
};

inline Status read_json(Node n, RegisterUserObj& out) {
  return Struct("RegisterUserObj")
      .field("username", out.username)
      .field("password", out.password)
      .field("fullName", out.full_name)
      .field("email", out.email)
      .read(n);
}

struct ExtensionManifest {
  std::string id, name, version, author, description, entry;
  std::vector<std::string> permissions;
  std::optional<Value> native;
  std::optional<std::string> checksum;
};

// Three fields carry defaulted(): author, description and permissions. The marker must stay
// directly behind its field; id, name, version and entry have none.
inline Status read_json(Node n, ExtensionManifest& out) {
  return Struct("ExtensionManifest")
      .field("id", out.id)
      .field("name", out.name)
      .field("version", out.version)
      .field("author", out.author)
      .defaulted()
      .field("description", out.description)
      .defaulted()
      .field("entry", out.entry)
      .field("permissions", out.permissions)
      .defaulted()
      .field("native", out.native)
      .field("checksum", out.checksum)
      .read(n);
}

struct Strict {
  std::uint8_t a = 0;
  std::optional<std::string> b;
};

// The one chain here that calls deny_unknown_fields(), so a key other than the two listed makes
// the read fail instead of being passed over.
inline Status read_json(Node n, Strict& out) {
  return Struct("Strict").deny_unknown_fields().field("a", out.a).field("b", out.b).read(n);
}

struct WithAlias {
  std::string file_name;
};

// alias() belongs to the field before it and adds a second accepted key: {"file_name":"x"} and
// {"fileName":"x"} both fill file_name.
inline Status read_json(Node n, WithAlias& out) {
  return Struct("WithAlias").field("file_name", out.file_name).alias("fileName").read(n);
}

}  // namespace olv::json::testing
