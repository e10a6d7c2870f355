// Random input for the model records' two outside forms: the compact binary
// form of a model entry and its JSON form through the shared reader. Entries
// that read back are written again and must read back equal; everything else
// fails with an error value.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "olv-objects/src/model.h"
#include "olv-objects/src/model_binary.h"
#include "olv-objects/src/model_type.h"
#include "platform/json/parse.h"
#include "tools/testing/fuzz.h"

namespace olv::objects {
namespace {

namespace fz = olv::test::fuzz;

// Joins pieces that are each valid UTF-8, so the result is valid as well and an entry built from
// it must encode. The pieces include characters that JSON has to escape. The zero byte is built
// with a count because the literal "\0" would convert to an empty string.
std::string some_text(fz::Rng& rng) {
  static const std::vector<std::string> pieces = {"m", "model.gguf", "/", "..", "\u00e9", "\U0001F600", " ", "\"",
                                                  "\\", "\n", "key", "a1", std::string(1, '\0')};
  std::string out;
  const std::size_t n = rng.size(12);
  for (std::size_t i = 0; i < n; ++i) out += rng.pick(pieces);
  return out;
}

std::optional<std::string> maybe_text(fz::Rng& rng) {
  return rng.chance(50) ? std::optional<std::string>(some_text(rng)) : std::nullopt;
}

url::Url some_url(fz::Rng& rng) {
  static const std::vector<std::string> urls = {"https://h.example/m.gguf", "http://127.0.0.1:8080/v1",
                                                "https://xn--bcher-kva.example/a?b#c", "http://[::1]/x",
                                                "file:///models/a.gguf"};
  // The result is dereferenced unchecked, so each URL added to the list must parse.
  return *url::parse(rng.pick(urls));
}

ModelDownloadEntry some_entry(fz::Rng& rng) {
  // The last variant sits under default, so that every path returns an entry.
  switch (rng.below(4)) {
    case 0: return {NormalHttp{some_url(rng), some_text(rng), rng.chance(50), maybe_text(rng)}};
    case 1:
      return {DashboardArtifact{some_text(rng), some_text(rng), rng.chance(50), maybe_text(rng), maybe_text(rng)}};
    case 2: return {LocalFile{some_text(rng), maybe_text(rng)}};
    default: return {OpenAICompatibleAPI{some_text(rng), some_text(rng), some_url(rng)}};
  }
}

TEST(ModelRecordsFuzz, CompactBinaryEntries) {
  const std::uint64_t seed = fz::seed(0x62696e);
  fz::Current current("model-binary", seed);
  fz::limit_allocations(16 << 20);
  std::vector<fz::Bytes> samples;
  const std::size_t count = fz::cases(60000);
  for (std::size_t i = 0; i < count; ++i) {
    // Each case has its own generator, so its starting entry depends on the seed and i alone, not
    // on how much randomness earlier cases used. The mutation also draws on the samples gathered
    // so far.
    fz::Rng rng(seed + i);
    const ModelDownloadEntry entry = some_entry(rng);
    auto encoded = encode_binary(entry);
    ASSERT_TRUE(encoded);
    // The pool stops growing at 64 encodings, which bounds its memory over the long run.
    if (samples.size() < 64) samples.push_back(*encoded);
    // The bytes are recorded before the check, so that describe() reports the input that failed.
    current.set(i, *encoded);
    ASSERT_EQ(decode_binary(*encoded), entry) << current.describe();
    // Purely random bytes seldom get past the first fields, so the larger share of inputs starts
    // from a valid encoding and damages it.
    const fz::Bytes input = rng.chance(10) ? fz::random_bytes(rng, 256) : fz::mutate(rng, *encoded, samples, 4096);
    current.set(i, input);
    auto decoded = decode_binary(input);
    if (!decoded) {
      EXPECT_FALSE(decoded.error().message.empty()) << current.describe();
      continue;
    }
    // Values are compared, not bytes: the input may carry bytes after the record, which decoding
    // ignores and encoding does not write back.
    auto again = encode_binary(*decoded);
    ASSERT_TRUE(again) << current.describe();
    EXPECT_EQ(decode_binary(*again), *decoded) << current.describe();
  }
  fz::limit_allocations(0);
}

TEST(ModelRecordsFuzz, JsonEntriesAndTypes) {
  const std::uint64_t seed = fz::seed(0x6a736f6e);
  fz::Current current("model-json", seed);
  fz::limit_allocations(16 << 20);
  std::vector<fz::Bytes> samples;
  // The five type words go into the pool first, leaving room for 91 entry texts under the cap of
  // 96. Mutation can then mix type words into entries.
  for (ModelType t : {ModelType::ChatLlm, ModelType::Text2Video, ModelType::Text2Image, ModelType::TextEmbedding,
                      ModelType::Other}) {
    samples.push_back(fz::to_bytes(json::dump(write_json(t))));
  }
  const std::size_t count = fz::cases(40000);
  for (std::size_t i = 0; i < count; ++i) {
    fz::Rng rng(seed + i);
    const std::string text = json::dump(write_json(some_entry(rng)));
    if (samples.size() < 96) samples.push_back(fz::to_bytes(text));
    const std::string input = fz::mutate_text(rng, text, samples, 8192);
    current.set(i, input);
    // Straight from text, and through a value tree.
    auto from_text = json::read_text<ModelDownloadEntry>(input);
    auto value = json::parse(input);
    if (value) {
      // Damaged text may no longer be JSON at all, so this path runs only when a tree was built.
      // The read as a ModelType has no expected result; it only has to return.
      auto from_value = json::read<ModelDownloadEntry>(*value);
      (void)json::read<ModelType>(*value);
      if (from_value) {
        auto back = json::read_text<ModelDownloadEntry>(json::dump(write_json(*from_value)));
        ASSERT_TRUE(back) << current.describe() << ": " << back.error().message();
        EXPECT_EQ(*back, *from_value) << current.describe();
      }
    }
    // Each path is checked against its own rewritten form: what was read must survive being
    // written and read again. Text that is refused must come with a message.
    if (from_text) {
      auto back = json::read_text<ModelDownloadEntry>(json::dump(write_json(*from_text)));
      ASSERT_TRUE(back) << current.describe();
      EXPECT_EQ(*back, *from_text) << current.describe();
    } else {
      EXPECT_FALSE(from_text.error().message().empty()) << current.describe();
    }
  }
  fz::limit_allocations(0);
}

}  // namespace
}  // namespace olv::objects
