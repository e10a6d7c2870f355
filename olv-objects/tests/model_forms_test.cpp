/*
 * Pins the outside forms of the model records: the compact binary bytes of a download entry, its
 * debug text, and the JSON values kept in the database for entries and model types. Two known
 * buffers fix the binary layout, and several failure cases are made by overwriting single bytes of
 * copies of them, so the buffers and those offsets must change together. The database tests hand
 * one small sealer to both the writing and the reading side, which shows what is stored and how
 * sealed, plain and broken keys are told apart.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "olv-objects/src/model.h"
#include "olv-objects/src/model_binary.h"
#include "olv-objects/src/model_db.h"
#include "olv-objects/src/model_type.h"

namespace olv::objects {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A text that cannot be read records a test failure and yields a default entry, so the calling
// test runs on and later comparisons may fail too. EXPECT is used because gtest's ASSERT macros
// return without a value, which does not compile in a function that returns one.
ModelDownloadEntry entry_of(std::string_view text) {
  auto e = json::read_text<ModelDownloadEntry>(text);
  EXPECT_TRUE(e.has_value()) << (e ? "" : e.error().message());
  return e ? *e : ModelDownloadEntry{};
}

// The variant index comes first, then the fields in order: 0x02 picks LocalFile, 0x0A is the
// length of the ten-byte path, and the closing 0x00 marks the absent mmproj path.
const Bytes kLocal = {0x02, 0x0A, 'm', 'o', 'd', 'e', 'l', '.', 'g', 'g', 'u', 'f', 0x00};
// Offset 15 holds the bool, 16 the tag of a present option with its two-byte text after it, and 20
// the tag of the absent one. The failure test overwrites 15 and 20, so a field added or resized
// here moves its offsets.
const Bytes kArtifact = {0x01, 0x02, 'a', '1', 0x0A, 'm', 'o', 'd', 'e', 'l', '.', 'g', 'g', 'u',
                         'f',  0x01, 0x01, 0x02, 'a', '2', 0x00};

TEST(ModelDownloadEntryBinary, EncodesAndDecodesTheKnownBuffers) {
  const ModelDownloadEntry local{LocalFile{"model.gguf", std::nullopt}};
  const ModelDownloadEntry artifact{DashboardArtifact{"a1", "model.gguf", true, "a2", std::nullopt}};
  EXPECT_EQ(encode_binary(local), kLocal);
  EXPECT_EQ(encode_binary(artifact), kArtifact);
  EXPECT_EQ(decode_binary(kLocal), local);
  EXPECT_EQ(decode_binary(kArtifact), artifact);
  // Bytes after the record are not examined.
  Bytes longer = kLocal;
  longer.push_back(0xFF);
  EXPECT_EQ(decode_binary(longer), local);
}

TEST(ModelDownloadEntryBinary, RoundTripsEveryVariantAndLongTexts) {
  const std::string long_name(200, 'x');
  // DashboardArtifact is not in this list; the known buffers above cover its round trip.
  for (const char* text : {
           R"({"normalHttp":{"url":"https://h.example/a/b.gguf","outputFile":"b.gguf","autoDownload":false,"mmprojPath":"p"}})",
           R"({"openAICompatibleAPI":{"apiKey":"sk-1","model":"gpt","baseUrl":"http://127.0.0.1:8080/v1"}})",
           R"({"localFile":{"path":"/m/a.gguf","mmprojPath":"/m/p.gguf"}})"}) {
    ModelDownloadEntry e = entry_of(text);
    auto bytes = encode_binary(e);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(decode_binary(*bytes), e) << text;
  }
  ModelDownloadEntry e{LocalFile{long_name, std::nullopt}};
  auto bytes = encode_binary(e);
  ASSERT_TRUE(bytes);
  // Lengths are varints with seven bits to a byte, lowest first: 200 leaves 0x48, which becomes
  // 0xC8 with the continuation bit, and then 200 >> 7 = 1.
  EXPECT_EQ((*bytes)[1], 0xC8);
  EXPECT_EQ((*bytes)[2], 0x01);
  EXPECT_EQ(decode_binary(*bytes), e);
}

TEST(ModelDownloadEntryBinary, DecodingFailuresHaveTheirKinds) {
  using K = BinaryError::Kind;
  Bytes bad_bool = kArtifact;
  bad_bool[15] = 0x02;
  Bytes bad_tag = kArtifact;
  bad_tag[20] = 0x02;
  Bytes bad_utf8 = kLocal;
  // Offset 2 is the first byte of the path, and 0xFF occurs nowhere in valid UTF-8.
  bad_utf8[2] = 0xFF;
  struct Case {
    Bytes bytes;
    K kind;
  };
  // The first case cuts the 13-byte local buffer just before its option tag, and 0x04 is one past
  // the last variant index. The varint cases follow from the widths: four bytes of an index carry
  // 28 bits, so a fifth may add four more, up to 0x0F; nine bytes of a length carry 63, so a tenth
  // may add one.
  const std::vector<Case> cases = {
      {Bytes(kLocal.begin(), kLocal.begin() + 12), K::unexpected_end},
      {{}, K::unexpected_end},
      {{0x04}, K::general},
      {bad_bool, K::bad_bool},
      {bad_tag, K::bad_option_tag},
      {bad_utf8, K::bad_utf8},
      // An index of six bytes, and one whose fifth byte is above 0x0F.
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, K::bad_varint},
      {{0x80, 0x80, 0x80, 0x80, 0x10}, K::bad_varint},
      // A length whose tenth byte is above 0x01.
      {{0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, K::bad_varint},
      // A huge length with few bytes behind it allocates nothing.
      {{0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, K::unexpected_end},
      // A URL that does not parse.
      {{0x00, 0x01, 'x', 0x01, 'm', 0x00, 0x00}, K::general},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto decoded = decode_binary(cases[i].bytes);
    ASSERT_FALSE(decoded) << i;
    EXPECT_EQ(decoded.error().kind, cases[i].kind) << i << ": " << decoded.error().message;
  }
}

TEST(ModelDownloadEntryBinary, APathThatIsNotUtf8CannotBeEncoded) {
  auto bytes = encode_binary(ModelDownloadEntry{LocalFile{"a\xFF.gguf", std::nullopt}});
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message, "path contains invalid UTF-8 characters");
}

TEST(ModelDownloadEntryText, NeverShowsTheApiKey) {
  const std::string text = debug_text(
      entry_of(R"({"openAICompatibleAPI":{"apiKey":"sk-secret","model":"gpt-x","baseUrl":"https://api.example/v1"}})"));
  // The model and the URL must still appear, so a text that hides everything would not pass
  // either.
  EXPECT_EQ(text.find("sk-secret"), std::string::npos);
  EXPECT_NE(text.find("gpt-x"), std::string::npos);
  EXPECT_NE(text.find("https://api.example/v1"), std::string::npos);
  EXPECT_EQ(debug_text(ModelDownloadEntry{LocalFile{"m.gguf", std::nullopt}}),
            R"(LocalFile { path: "m.gguf", mmproj_path: None })");
}

// Seals by reversing behind a marker; enough to see what is stored.
class MarkSealer final : public ApiKeySealer {
 public:
  std::string seal(std::string_view key) const override { return "sealed:" + std::string(key.rbegin(), key.rend()); }
  // Has three outcomes: nullopt for a text without the marker, an inner error for a marked text
  // that cannot be opened, and otherwise the key, which a second reversal restores.
  std::optional<std::expected<std::string, std::string>> open(std::string_view stored) const override {
    if (!stored.starts_with("sealed:")) return std::nullopt;
    stored.remove_prefix(7);
    if (stored == "broken") return std::expected<std::string, std::string>(std::unexpected("cannot open"));
    return std::expected<std::string, std::string>(std::string(stored.rbegin(), stored.rend()));
  }
};

TEST(ModelDownloadEntryDb, StoresTheJsonFormWithTheApiKeySealed) {
  MarkSealer sealer;
  ModelDownloadEntry api =
      entry_of(R"({"openAICompatibleAPI":{"apiKey":"sk-1","model":"m","baseUrl":"https://h.example/v1"}})");
  json::Value stored = to_db_value(api, &sealer);
  EXPECT_EQ(stored["openAICompatibleAPI"]["apiKey"], "sealed:1-ks");
  // Searching the whole dump also catches a plain key left in some other field.
  EXPECT_EQ(json::dump(stored).find("sk-1"), std::string::npos);
  EXPECT_EQ(model_download_entry_from_db_value(stored, &sealer), api);

  // A key stored before sealing is read as it is.
  json::Value plain = to_db_value(api, nullptr);
  // The text has no marker, so open gives nullopt and the stored text itself is taken as the key.
  EXPECT_EQ(model_download_entry_from_db_value(plain, &sealer), api);

  // Here the marker is present but opening fails. The sealer's error has to reach the caller;
  // falling back to the stored text would pass off a sealed value as a key.
  json::Value broken = stored;
  broken["openAICompatibleAPI"]["apiKey"] = "sealed:broken";
  EXPECT_EQ(model_download_entry_from_db_value(broken, &sealer).error().message, "cannot open");

  ModelDownloadEntry local{LocalFile{"model.gguf", std::nullopt}};
  json::Value local_stored = to_db_value(local, &sealer);
  EXPECT_TRUE(local_stored["localFile"]["mmprojPath"].is_null());
  EXPECT_EQ(model_download_entry_from_db_value(local_stored, &sealer), local);

  auto bad = model_download_entry_from_db_value(json::Value::object(), &sealer);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, DbError::Kind::internal);
  EXPECT_EQ(bad.error().message, "invalid value: map, expected map with a single key");
}

TEST(ModelTypeForms, JsonWordsAndTheirReader) {
  EXPECT_EQ(json::read_text<ModelType>(R"("chatLlm")"), ModelType::ChatLlm);
  // A map whose one key is the word, with null inside, reads the same as the bare word.
  EXPECT_EQ(json::read_text<ModelType>(R"({"textEmbedding":null})"), ModelType::TextEmbedding);
  EXPECT_EQ(json::dump(write_json(ModelType::Text2Image)), R"("text2Image")");
  auto bad = json::read_text<ModelType>(R"("ChatLlm")");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().reason(),
            "unknown variant `ChatLlm`, expected one of `chatLlm`, `text2Video`, `text2Image`, `textEmbedding`, "
            "`other`");
}

TEST(ModelTypeForms, DatabaseFormTakesTheFirstKeyInDeclarationOrder) {
  EXPECT_EQ(json::dump(to_db_value(ModelType::ChatLlm)), R"({"ChatLlm":{}})");
  // ChatLlm wins although Other stands first in the text. The value under the key plays no part,
  // as the 5 in the next check shows.
  EXPECT_EQ(model_type_from_db_value(json::Value::parse(R"({"Other":{},"ChatLlm":{}})")), ModelType::ChatLlm);
  EXPECT_EQ(model_type_from_db_value(json::Value::parse(R"({"ChatLlm":5})")), ModelType::ChatLlm);
  for (const char* text : {R"("chatLlm")", R"({"chatLlm":{}})"}) {
    auto bad = model_type_from_db_value(json::Value::parse(text));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), (DbError{DbError::Kind::internal, "Failed to decode ModelType, no variants matched"}));
  }

  const std::vector<ModelType> types = {ModelType::Other, ModelType::ChatLlm};
  EXPECT_EQ(model_types_from_db_value(to_db_value(types)), types);
  EXPECT_EQ(json::dump(to_db_value(std::vector<ModelType>{})), "[]");
  EXPECT_EQ(model_types_from_db_value(json::Value::array()), std::vector<ModelType>{});
  EXPECT_EQ(model_types_from_db_value(json::Value::object()).error().kind, DbError::Kind::conversion);
  // One bad element fails the whole list. Only the start and end of the message are compared,
  // which leaves the text between them open.
  auto bad_element = model_types_from_db_value(json::Value::parse(R"([{"ChatLlm":{}},"x"])"));
  ASSERT_FALSE(bad_element);
  EXPECT_TRUE(bad_element.error().message.starts_with("Failed to convert to "));
  EXPECT_TRUE(bad_element.error().message.ends_with(": Failed to decode ModelType, no variants matched"));
}

}  // namespace
}  // namespace olv::objects
