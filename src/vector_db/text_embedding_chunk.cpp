/*
 * Converts chunks to and from their stored documents. Writing puts the keys down in a fixed order,
 * with null for absent optionals. Reading lets the JSON struct reader fill the fields, takes the
 * id as a raw value, and then reduces that value to the bare key, since the id may come in several
 * shapes.
 */
#include "src/vector_db/text_embedding_chunk.h"

#include "platform/json/read.h"

namespace olv::vector_db {

namespace {

using docstore::Document;

Document optional_value(const auto& value) { return value ? Document(*value) : Document(nullptr); }

// The id's key once the table and key are found in any of the accepted shapes.
std::optional<std::string> normalized_id(const json::Value& id) {
  // Splits at the first colon, so later colons stay in the key: "t:a:b" gives "a:b". The table
  // part is not compared with kChunkTable.
  if (id.is_string()) {
    const auto& text = id.get_ref<const std::string&>();
    const auto colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    return text.substr(colon + 1);
  }
  if (!id.is_object()) return std::nullopt;
  std::optional<std::string> table;
  // "tb" is preferred, and "table" is consulted when "tb" is absent or not text.
  if (auto tb = id.find("tb"); tb != id.end() && tb->is_string()) {
    table = tb->get<std::string>();
  } else if (auto t = id.find("table"); t != id.end() && t->is_string()) {
    table = t->get<std::string>();
  }
  std::optional<std::string> key;
  if (auto k = id.find("id"); k != id.end()) key = extract_record_id_key(*k);
  // "key" is tried only if "id" gave no usable key, so "id" wins when both are present.
  if (!key) {
    if (auto k = id.find("key"); k != id.end()) key = extract_record_id_key(*k);
  }
  // The table name is required to accept the object as a record id, though only the key is
  // returned.
  if (!table || !key) return std::nullopt;
  return key;
}

}  // namespace

std::optional<std::string> extract_record_id_key(const json::Value& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_object()) return std::nullopt;
  // The capitalised member is looked up first; a member that is not text is passed over.
  for (const char* name : {"String", "string"}) {
    if (auto it = value.find(name); it != value.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

Document write_chunk(const TextEmbeddingChunk& chunk, bool embedding) {
  Document doc = Document::object();
  // The id and the embedding go together: without the embedding, the id is left out even if the
  // chunk has one.
  if (embedding) {
    if (chunk.id) doc["id"] = std::string(kChunkTable) + ":" + *chunk.id;
    doc["embedding"] = chunk.embedding;
  }
  doc["fileName"] = chunk.file_name;
  doc["content"] = chunk.content;
  doc["similarity"] = chunk.similarity;
  doc["seq"] = chunk.seq;
  doc["source"] = optional_value(chunk.source);
  doc["extensionId"] = optional_value(chunk.extension_id);
  doc["hiddenFromDocumentList"] = optional_value(chunk.hidden_from_document_list);
  return doc;
}

std::expected<TextEmbeddingChunk, std::string> read_chunk(const Document& record) {
  TextEmbeddingChunk chunk;
  // Kept as raw JSON because its shape is not settled until normalized_id has looked at it.
  std::optional<json::Value> id;
  auto st = json::Struct("TextEmbeddingChunk")
                .field("id", id)
                .defaulted()
                .field("embedding", chunk.embedding)
                .defaulted()
                .field("fileName", chunk.file_name)
                .defaulted()
                .field("content", chunk.content)
                .defaulted()
                .field("similarity", chunk.similarity)
                .defaulted()
                .field("seq", chunk.seq)
                .defaulted()
                .field("source", chunk.source)
                .field("extensionId", chunk.extension_id)
                .field("hiddenFromDocumentList", chunk.hidden_from_document_list)
                .read(record);
  if (!st) return std::unexpected(st.error().message());
  // A record without an id is accepted and leaves chunk.id empty. An id that is present but has no
  // known shape fails the whole read, so a caller never gets a chunk that has silently lost its
  // key.
  if (id) {
    auto key = normalized_id(*id);
    if (!key) return std::unexpected(std::string("invalid record id"));
    chunk.id = std::move(*key);
  }
  return chunk;
}

}  // namespace olv::vector_db
