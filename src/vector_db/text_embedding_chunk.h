#pragma once

// One stored chunk of a document in table "text_embedding_chunk", with its
// stored form: every key written (absent optionals as null, the id left to
// the database) and the tolerant reading that accepts the id shapes other
// writers give.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/docstore/filter.h"
#include "platform/json/node.h"

namespace olv::vector_db {

inline constexpr std::string_view kChunkTable = "text_embedding_chunk";
// The source label of the chunks an extension writes as a document snapshot.
inline constexpr std::string_view kSnapshotSource = "extension_document_snapshot";

struct TextEmbeddingChunk {
  std::optional<std::string> id;  // the record's key, given by the database
  std::vector<float> embedding;
  std::string file_name;
  std::string content;
  float similarity = 0;
  std::uint32_t seq = 0;
  std::optional<std::string> source;
  std::optional<std::string> extension_id;
  std::optional<bool> hidden_from_document_list;

  friend bool operator==(const TextEmbeddingChunk&, const TextEmbeddingChunk&) = default;
};

// Stamped on every chunk of one write.
struct DocumentInsertMetadata {
  std::optional<std::string> source;
  std::optional<std::string> extension_id;
  bool hidden_from_document_list = false;
};

// The stored form: all nine keys in declaration order with null for absent
// optionals, "id" left out when the chunk has none. Without `embedding` the
// id and the embedding are both left out: the fields a new record is written
// with when its embedding goes to the table packed.
docstore::Document write_chunk(const TextEmbeddingChunk& chunk, bool embedding = true);

// Reads a stored record. The id may be "table:key" text, {"tb", "id"} or
// {"table", "key"} with a text key or {"String": key}; unknown members are
// ignored, missing ones take their defaults, null optionals read as absent.
std::expected<TextEmbeddingChunk, std::string> read_chunk(const docstore::Document& record);

// The key of an id value: text itself, or the text member "String"/"string"
// of an object.
std::optional<std::string> extract_record_id_key(const json::Value& value);

}  // namespace olv::vector_db
