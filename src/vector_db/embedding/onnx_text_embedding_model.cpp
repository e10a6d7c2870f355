/*
 * Runs a text embedding model with ONNX Runtime and turns each text into one vector of length one.
 * The factory function finds the snapshot folder through the refs/main file, loads the tokenizer
 * and the session from it, and works out which data each model input wants. After that, embed
 * tokenizes the texts one by one, and embed_ids runs the session and averages the token vectors.
 * ONNX Runtime reports failures by exception, and these are caught here and returned as error
 * messages.
 */
#include "src/vector_db/embedding/onnx_text_embedding_model.h"

#include <onnxruntime_cxx_api.h>

#include <array>
#include <cmath>
#include <fstream>
#include <iterator>

#include "src/vector_db/embedding/wordpiece_tokenizer.h"
#include "src/vector_db/model_files.h"

namespace olv::vector_db {

namespace fs = std::filesystem;

namespace {

// One environment for the process, created on first use. It has to outlive the sessions made with
// it, which a function-local static does for models released before exit.
Ort::Env& ort_env() {
  static Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "olv-embedding");
  return env;
}

// Which of the three token buffers a model input receives.
enum class Feed { ids, mask, types };

class OnnxTextEmbeddingModel final : public TextEmbeddingModel {
 public:
  OnnxTextEmbeddingModel(WordPieceTokenizer tokenizer, Ort::Session session, std::vector<std::string> input_names,
                         std::vector<Feed> feeds, std::string output_name)
      : tokenizer_(std::move(tokenizer)),
        session_(std::move(session)),
        input_names_(std::move(input_names)),
        feeds_(std::move(feeds)),
        output_name_(std::move(output_name)) {}

 protected:
  // Each text is a run of its own, so none needs padding to a common length. Results keep the
  // order of inputs, and the first failure drops the vectors already made.
  std::expected<std::vector<std::vector<float>>, std::string> embed(const std::vector<std::string>& inputs) override {
    std::vector<std::vector<float>> out;
    out.reserve(inputs.size());
    for (const std::string& text : inputs) {
      auto v = embed_ids(tokenizer_.encode(text, kMaxEmbeddingTokens));
      if (!v) return std::unexpected(std::move(v.error()));
      out.push_back(std::move(*v));
    }
    return out;
  }

 private:
  // Needs at least one id, because the token count divides the sum.
  std::expected<std::vector<float>, std::string> embed_ids(const std::vector<std::int64_t>& ids) {
    const std::size_t n = ids.size();
    // With a single unpadded text, each token is kept (mask 1) and belongs to the first segment
    // (type 0).
    const std::vector<std::int64_t> mask(n, 1), types(n, 0);
    const std::array<std::int64_t, 2> shape{1, static_cast<std::int64_t>(n)};
    try {
      auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
      std::vector<Ort::Value> values;
      std::vector<const char*> names;
      for (std::size_t i = 0; i < feeds_.size(); ++i) {
        const std::vector<std::int64_t>& data = feeds_[i] == Feed::ids ? ids : feeds_[i] == Feed::mask ? mask : types;
        // CreateTensor wraps the buffer without copying it, so ids, mask and types must stay alive
        // and unchanged until Run returns. The const_cast is there because the API takes a mutable
        // pointer; these tensors serve only as inputs.
        values.push_back(Ort::Value::CreateTensor<std::int64_t>(memory, const_cast<std::int64_t*>(data.data()), n,
                                                                shape.data(), shape.size()));
        names.push_back(input_names_[i].c_str());
      }
      const char* output = output_name_.c_str();
      auto outputs = session_.Run(Ort::RunOptions{nullptr}, names.data(), values.data(), values.size(), &output, 1);
      auto info = outputs[0].GetTensorTypeAndShapeInfo();
      const auto dims = info.GetShape();
      // The pooling below indexes raw memory by these dimensions, so any other shape, such as an
      // already pooled [1, hidden], has to stop here.
      if (dims.size() != 3 || dims[0] != 1 || dims[1] != static_cast<std::int64_t>(n) || dims[2] <= 0)
        return std::unexpected(std::string("the embedding model's output is not [1, tokens, hidden]"));
      const auto hidden = static_cast<std::size_t>(dims[2]);
      const float* p = outputs[0].GetTensorData<float>();
      // Mean over the tokens the mask keeps (all of them: one text, no padding).
      std::vector<double> sum(hidden, 0.0);
      // The output is laid out token after token: with hidden = 4, value 1 of token 2 is p[9].
      for (std::size_t t = 0; t < n; ++t)
        for (std::size_t h = 0; h < hidden; ++h) sum[h] += p[t * hidden + h];
      double norm = 0;
      for (double& s : sum) {
        s /= static_cast<double>(n);
        norm += s * s;
      }
      // Scales the mean to length one: (3, 4) has norm 5 and becomes (0.6, 0.8). The lower bound
      // avoids dividing by zero, so an all-zero mean stays zero.
      norm = std::max(std::sqrt(norm), 1e-12);
      std::vector<float> v(hidden);
      for (std::size_t h = 0; h < hidden; ++h) v[h] = static_cast<float>(sum[h] / norm);
      return v;
    } catch (const Ort::Exception& e) {
      return std::unexpected(std::string("ONNX Runtime: ") + e.what());
    }
  }

  WordPieceTokenizer tokenizer_;
  Ort::Session session_;
  // Parallel to feeds_: the input named at index i receives the buffer chosen at index i.
  std::vector<std::string> input_names_;
  std::vector<Feed> feeds_;
  std::string output_name_;
};

// The file holds the name of a folder under snapshots, often with a line end: "abc\n" gives "abc".
std::expected<std::string, std::string> read_revision(const fs::path& model_dir) {
  const fs::path ref = model_dir / kEmbeddingRepoFolder / "refs" / "main";
  std::ifstream in(ref, std::ios::binary);
  if (!in) return std::unexpected("text embedding model files are missing: cannot read " + ref.string());
  std::string revision((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!revision.empty() && (revision.back() == '\n' || revision.back() == '\r' || revision.back() == ' ')) revision.pop_back();
  // The name becomes one path component. An empty one would mean the snapshots folder itself, and
  // a slash or ".." could lead out of it.
  if (revision.empty() || revision.find('/') != std::string::npos || revision == "..")
    return std::unexpected("text embedding model reference is not a snapshot name: " + ref.string());
  return revision;
}

}  // namespace

std::expected<std::shared_ptr<TextEmbeddingModel>, std::string> create_onnx_text_embedding_model(
    const fs::path& model_dir) {
  auto revision = read_revision(model_dir);
  if (!revision) return std::unexpected(std::move(revision.error()));
  const fs::path snapshot = model_dir / kEmbeddingRepoFolder / "snapshots" / *revision;
  auto tokenizer = WordPieceTokenizer::from_file(snapshot / "tokenizer.json");
  if (!tokenizer) return std::unexpected(std::move(tokenizer.error()));
  const fs::path model = snapshot / kEmbeddingModelFiles[0];
  std::error_code ec;
  // With the error_code overload a file system error counts as a missing file instead of throwing,
  // which the Ort::Exception handler below would not catch.
  if (!fs::is_regular_file(model, ec)) return std::unexpected("text embedding model file is missing: " + model.string());
  try {
    Ort::SessionOptions options;
    // Threads wait on a condition instead of spinning between the calls.
    options.AddConfigEntry("session.intra_op.allow_spinning", "0");
    Ort::Session session(ort_env(), model.c_str(), options);
    Ort::AllocatorWithDefaultOptions allocator;
    std::vector<std::string> names;
    std::vector<Feed> feeds;
    // Follows the model's own input order and takes only the inputs it declares, so a model
    // without token_type_ids is simply fed two tensors.
    for (std::size_t i = 0; i < session.GetInputCount(); ++i) {
      // The returned pointer owns the name and frees it at the end of this statement, hence the
      // copy into a string.
      std::string name = session.GetInputNameAllocated(i, allocator).get();
      if (name == "input_ids") feeds.push_back(Feed::ids);
      else if (name == "attention_mask") feeds.push_back(Feed::mask);
      else if (name == "token_type_ids") feeds.push_back(Feed::types);
      else return std::unexpected("the embedding model asks for an unknown input " + name);
      names.push_back(std::move(name));
    }
    if (session.GetOutputCount() == 0) return std::unexpected(std::string("the embedding model has no output"));
    // Only the first output is read; its shape is checked at each run, not here.
    std::string output = session.GetOutputNameAllocated(0, allocator).get();
    return std::make_shared<OnnxTextEmbeddingModel>(std::move(*tokenizer), std::move(session), std::move(names),
                                                    std::move(feeds), std::move(output));
  } catch (const Ort::Exception& e) {
    return std::unexpected(std::string("ONNX Runtime: ") + e.what());
  }
}

// Hands out the function itself, so no model file is read until the factory is called.
EmbeddingModelFactory onnx_text_embedding_model_factory() { return create_onnx_text_embedding_model; }

}  // namespace olv::vector_db
