#pragma once

// A store on an in-memory app database with a small deterministic model:
// each text maps to a vector of letter counts, so equal texts give equal
// directions and the prefixes make storage and query vectors differ.

#include <atomic>
#include <string>
#include <vector>

#include "platform/docstore/session.h"
#include "src/vector_db/vector_db.h"

namespace olv::vector_db::test {

class LetterModel final : public TextEmbeddingModel {
 public:
  std::atomic<int> calls = 0;
  int fail_on_call = -1;  // the call (from 0) that fails

 protected:
  std::expected<std::vector<std::vector<float>>, std::string> embed(const std::vector<std::string>& inputs) override {
    std::vector<std::vector<float>> out;
    for (const std::string& text : inputs) {
      if (calls++ == fail_on_call) return std::unexpected(std::string("embedding failed"));
      out.push_back(letters(text));
    }
    return out;
  }

 public:
  static std::vector<float> letters(std::string_view text) {
    std::vector<float> v(27, 0.0f);
    for (unsigned char c : text) {
      if (c >= 'a' && c <= 'z') v[c - 'a'] += 1;
      else if (c >= 'A' && c <= 'Z') v[c - 'A'] += 1;
      else v[26] += 0.25f;
    }
    return v;
  }
};

inline state::AppDbSlot memory_app_db() {
  auto session = docstore::open_memory();
  if (!session) throw std::runtime_error(session.error().message);
  if (auto r = session->use("olv", "app"); !r) throw std::runtime_error(r.error().message);
  (void)session->table(kChunkTable).define();
  auto slot = state::make_optional_slot<docstore::Session>();
  *slot->write() = std::move(*session);
  return slot;
}

inline VectorDB memory_store(std::shared_ptr<LetterModel> model = std::make_shared<LetterModel>()) {
  return VectorDB(memory_app_db(), "", [model](const std::filesystem::path&) {
    return std::expected<std::shared_ptr<TextEmbeddingModel>, std::string>(model);
  });
}

inline TextEmbeddingChunk chunk(std::string name, std::string content, std::uint32_t seq) {
  TextEmbeddingChunk c;
  c.embedding = LetterModel::letters(content);
  c.file_name = std::move(name);
  c.content = std::move(content);
  c.seq = seq;
  return c;
}

}  // namespace olv::vector_db::test
