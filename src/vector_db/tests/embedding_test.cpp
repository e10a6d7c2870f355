/*
 * Runs the tokenizer and the ONNX embedding model on fixture files. The tokenizer tests compare
 * ids with a reference list, check the cut at the token limit, and check that a tokenizer.json of
 * another kind is refused with an exact error text. The embedding test then takes one model folder
 * through two states: empty, where creation must fail, and installed, where the vectors are
 * checked. The files live in temporary directories below OLV_TEST_TMP.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "src/vector_db/embedding/onnx_text_embedding_model.h"
#include "src/vector_db/embedding/wordpiece_tokenizer.h"
#include "src/vector_db/tests/embedding_fixture.h"
#include "tools/testing/deps_env.h"
#include "tools/testing/temp_dir.h"

namespace olv::vector_db {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Tokenizer : public ::testing::Test {
 protected:
  // A failed ASSERT here is fatal, so googletest skips the test body and the tokenizer_
  // dereferences there never meet an empty optional. Both members are optionals because their
  // values only exist once the fallible steps here have succeeded.
  void SetUp() override {
    auto dir = olv::test::TempDir::create(OLV_TEST_TMP, "tokenizer");
    ASSERT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
    auto json = olv::test::make_bert_tokenizer_json(dir_->path() / "tokenizer.json");
    ASSERT_TRUE(json) << json.error();
    auto t = WordPieceTokenizer::from_file(*json);
    ASSERT_TRUE(t) << t.error();
    tokenizer_.emplace(std::move(*t));
  }
  std::optional<olv::test::TempDir> dir_;
  std::optional<WordPieceTokenizer> tokenizer_;
};

// The reference tokenizer's ids for the llama.cpp source's test texts.
TEST_F(Tokenizer, MatchesTheReferenceIds) {
  auto deps = olv::test::read_deps_env();
  ASSERT_TRUE(deps) << deps.error();
  const fs::path models = deps->llama_cpp_source / "models";
  const std::string inp = read_file(models / "ggml-vocab-bert-bge.gguf.inp");
  const std::string out = read_file(models / "ggml-vocab-bert-bge.gguf.out");
  const std::string separator = "\n__ggml_vocab_test__\n";
  std::vector<std::string> texts;
  // Only text that is followed by a separator is collected, and whatever comes after the last one
  // is dropped. An input of "a", separator, "b" therefore gives the single text "a".
  for (std::size_t at = 0; at < inp.size();) {
    const std::size_t next = inp.find(separator, at);
    if (next == std::string::npos) break;
    texts.push_back(inp.substr(at, next - at));
    at = next + separator.size();
  }
  // Empty lines are kept, since line i must stay paired with text i; a text that yields no ids is
  // expected as an empty line.
  std::vector<std::string> lines;
  std::istringstream lines_in(out);
  for (std::string line; std::getline(lines_in, line);) lines.push_back(line);
  ASSERT_EQ(texts.size(), lines.size());
  // read_file gives an empty string for a file that cannot be opened, so two absent files would
  // pass the size comparison as 0 == 0 and the loop would check nothing. This bound rules that
  // out.
  ASSERT_GT(texts.size(), 30u);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::string got;
    // Each id gets a space in front, the first one included, so ids 7 and 8 become " 7 8". The
    // lines are compared whole, leading space and all.
    for (std::int64_t id : tokenizer_->tokenize(texts[i])) got += " " + std::to_string(id);
    EXPECT_EQ(got, lines[i]) << "text " << i << ": " << texts[i];
  }
}

TEST_F(Tokenizer, LongTextsAreCutTo512WithTheSeparatorLast) {
  std::string text;
  // 3000 words need at least 3000 tokens, far above the limit. Cutting has to reserve room for the
  // closing id: 102 must still be last within the 512, and an empty text still gets the pair 101,
  // 102.
  for (int i = 0; i < 3000; ++i) text += "word ";
  const auto ids = tokenizer_->encode(text, kMaxEmbeddingTokens);
  ASSERT_EQ(ids.size(), 512u);
  EXPECT_EQ(ids.front(), 101);
  EXPECT_EQ(ids.back(), 102);
  EXPECT_EQ(tokenizer_->encode("", kMaxEmbeddingTokens), (std::vector<std::int64_t>{101, 102}));
}

TEST(TokenizerKinds, OtherKindsAreRefused) {
  const std::string vocab = R"("vocab":{"[UNK]":0,"[CLS]":1,"[SEP]":2,"a":3})";
  const std::string model = R"("model":{"type":"WordPiece",)" + vocab + "}";
  struct Case {
    std::string json;
    std::string error;
  };
  // Each case departs from the accepted form in one respect, so the expected error can be matched
  // word for word. The last two objects bring their own model instead of the shared one, because
  // there the model is what is refused.
  for (const Case& c : std::vector<Case>{
           {R"({"normalizer":{"type":"NFC"},"pre_tokenizer":{"type":"BertPreTokenizer"},)" + model + "}",
            "unsupported normalizer NFC (BertNormalizer expected)"},
           {R"({"normalizer":{"type":"BertNormalizer"},"pre_tokenizer":{"type":"Metaspace"},)" + model + "}",
            "unsupported pre-tokenizer Metaspace (BertPreTokenizer expected)"},
           {R"({"normalizer":{"type":"BertNormalizer"},"pre_tokenizer":{"type":"BertPreTokenizer"},"model":{"type":"BPE"}})",
            "unsupported model BPE (WordPiece expected)"},
           {R"({"normalizer":{"type":"BertNormalizer"},"pre_tokenizer":{"type":"BertPreTokenizer"},"model":{"type":"WordPiece","vocab":{"a":1}}})",
            "tokenizer.json's vocabulary lacks [UNK]"},
           {"[]", "tokenizer.json is not a JSON object"}}) {
    auto t = WordPieceTokenizer::from_json(c.json);
    ASSERT_FALSE(t) << c.json;
    EXPECT_EQ(t.error(), c.error);
  }
  auto ok = WordPieceTokenizer::from_json(
      R"({"normalizer":{"type":"BertNormalizer"},"pre_tokenizer":{"type":"BertPreTokenizer"},)" + model + "}");
  ASSERT_TRUE(ok) << ok.error();
  // "A" is lowercased and gives 3 like "a". The "?" is split off as a word of its own and is not
  // in the vocabulary, so it gives 0, the id of [UNK]. "aa" starts with a known piece, but no
  // "##a" exists to continue it, so the whole word becomes a single 0. Unlike encode, tokenize
  // adds no ids 1 and 2 around the result.
  EXPECT_EQ(ok->tokenize("A a? aa"), (std::vector<std::int64_t>{3, 3, 0, 0}));
}

TEST(OnnxEmbedding, EmbedsWithBothPrefixesAsUnitVectors) {
  auto dir = olv::test::TempDir::create(OLV_TEST_TMP, "onnx-embedding");
  ASSERT_TRUE(dir) << dir.error();
  const fs::path model_dir = dir->path() / "vector_db";
  // This has to run before the files are installed, as the same folder is used for the successful
  // creation below.
  auto missing = create_onnx_text_embedding_model(model_dir);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("text embedding model files are missing"), std::string::npos) << missing.error();

  auto installed = test::install_embedding_model(model_dir);
  ASSERT_TRUE(installed) << installed.error();
  auto model = create_onnx_text_embedding_model(model_dir);
  ASSERT_TRUE(model) << model.error();
  auto stored = (*model)->embed_for_storage("x");
  auto query = (*model)->embed_for_retrieval("x");
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_TRUE(query) << query.error();
  ASSERT_EQ(stored->size(), kEmbeddingDimension);
  ASSERT_EQ(query->size(), kEmbeddingDimension);
  double norm = 0, dot = 0;
  for (std::size_t i = 0; i < stored->size(); ++i) {
    // One factor is widened to double first, so the product and the sum over all dimensions do not
    // pick up float rounding that would eat into the 1e-5 tolerance.
    norm += double{(*stored)[i]} * (*stored)[i];
    dot += double{(*stored)[i]} * (*query)[i];
  }
  // The sum of squares is the squared length, which is 1 exactly when the length is 1. For unit
  // vectors the dot product is the cosine, so equal directions would give about 1 and fail the
  // next check.
  EXPECT_NEAR(norm, 1.0, 1e-5);
  EXPECT_LT(dot, 0.99999);  // the prefixes differ
  // The same text embeds the same way; a long one is cut, not refused.
  EXPECT_EQ((*model)->embed_for_storage("x").value(), *stored);
  // The 2000 repeats make 4000 words, well beyond 512 tokens.
  std::string long_text;
  for (int i = 0; i < 2000; ++i) long_text += "lorem ipsum ";
  EXPECT_TRUE((*model)->embed_for_storage(long_text));
}

}  // namespace
}  // namespace olv::vector_db
