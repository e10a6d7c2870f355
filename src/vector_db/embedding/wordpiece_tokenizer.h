#pragma once

// The BERT tokenizer of the embedding model, read from its tokenizer.json:
// the BERT normaliser (control characters dropped, white space unified, CJK
// characters set apart, accents stripped, lower case), the BERT
// pre-tokeniser (white space and punctuation), and WordPiece with its "##"
// continuation pieces. Tokenizers of any other kind are refused rather than
// approximated, since the vectors depend on the exact ids.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace olv::vector_db {

class WordPieceTokenizer {
 public:
  static std::expected<WordPieceTokenizer, std::string> from_file(const std::filesystem::path& path);
  static std::expected<WordPieceTokenizer, std::string> from_json(std::string_view text);

  // The ids of the text's word pieces, without special tokens.
  std::vector<std::int64_t> tokenize(std::string_view text) const;
  // [CLS], the pieces, [SEP]; pieces past max_length - 2 are dropped.
  std::vector<std::int64_t> encode(std::string_view text, std::size_t max_length) const;

 private:
  WordPieceTokenizer() = default;
  std::u32string normalize(std::string_view text) const;
  void word_pieces(std::u32string_view word, std::vector<std::int64_t>& out) const;

  std::unordered_map<std::string, std::int64_t> vocab_;
  std::int64_t unk_id_ = 0;
  std::int64_t cls_id_ = 0;
  std::int64_t sep_id_ = 0;
  std::string prefix_ = "##";
  std::size_t max_word_chars_ = 100;
  bool clean_text_ = true;
  bool chinese_chars_ = true;
  bool strip_accents_ = true;
  bool lowercase_ = true;
};

}  // namespace olv::vector_db
