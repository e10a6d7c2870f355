/*
 * Runs a small generated ONNX model through ONNX Runtime and checks its output shape, that its
 * values are finite, and that padding or batching barely changes a token's vector. Each call to
 * run returns a copied Output, so results from differently shaped inputs can be compared
 * afterwards, row by row, with cosine.
 */
#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "tools/testing/fixtures.h"
#include "tools/testing/temp_dir.h"

namespace {

using olv::test::TempDir;

// The values are flattened in row-major order: with shape {2, 7, 768}, token t of text b starts at
// (b * 7 + t) * 768.
struct Output {
  std::vector<int64_t> shape;
  std::vector<float> values;
};

// The texts lie end to end in ids and mask, all padded to one length, which is derived from the
// total: 14 ids in a batch of 2 give 7 each. So batch must be non-zero and divide the size, and
// mask must be as long as ids.
Output run(Ort::Session& session, const std::vector<int64_t>& ids, const std::vector<int64_t>& mask,
           int64_t batch) {
  int64_t seq = static_cast<int64_t>(ids.size()) / batch;
  std::vector<int64_t> types(ids.size(), 0);
  std::array<int64_t, 2> shape{batch, seq};
  auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  std::vector<Ort::Value> inputs;
  // The tensors wrap these vectors without copying, so all three must live until Run returns.
  // Their order must match input_names. The cast gives the list one element type, since types is
  // not const.
  for (const std::vector<int64_t>* data : {&ids, &mask, static_cast<const std::vector<int64_t>*>(&types)}) {
    inputs.push_back(Ort::Value::CreateTensor<int64_t>(memory, const_cast<int64_t*>(data->data()),
                                                       data->size(), shape.data(), shape.size()));
  }
  const char* input_names[] = {"input_ids", "attention_mask", "token_type_ids"};
  const char* output_names[] = {"last_hidden_state"};
  auto outputs = session.Run(Ort::RunOptions{nullptr}, input_names, inputs.data(), inputs.size(),
                             output_names, 1);
  auto info = outputs[0].GetTensorTypeAndShapeInfo();
  const float* p = outputs[0].GetTensorData<float>();
  // Copies the floats out, because the runtime's buffer is released with outputs on return.
  return {info.GetShape(), std::vector<float>(p, p + info.GetElementCount())};
}

// Expects b to be at least as long as a. A vector of zeros gives NaN, which fails both
// greater-than and less-than checks.
double cosine(const std::vector<float>& a, const std::vector<float>& b) {
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += double{a[i]} * b[i];
    na += double{a[i]} * a[i];
    nb += double{b[i]} * b[i];
  }
  return dot / std::sqrt(na * nb);
}

TEST(TinyOnnxModel, RunsOnOnnxRuntime) {
  auto dir = TempDir::create(OLV_TEST_TMP, "tiny-onnx");
  ASSERT_TRUE(dir.has_value()) << dir.error();
  auto model = olv::test::make_tiny_onnx(*dir / "model.onnx");
  ASSERT_TRUE(model.has_value()) << model.error();

  // The quantised path is what this fixture exists for.
  std::ifstream file(*model, std::ios::binary);
  // Operator names are stored as plain text in the model file, so a byte search finds them.
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(bytes.find("DynamicQuantizeLinear"), std::string::npos);
  EXPECT_NE(bytes.find("MatMulInteger"), std::string::npos);

  Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "olv-tests");
  Ort::SessionOptions options;
  options.SetIntraOpNumThreads(2);
  Ort::Session session(env, model->c_str(), options);
  ASSERT_EQ(session.GetInputCount(), 3u);
  ASSERT_EQ(session.GetOutputCount(), 1u);

  // BERT-sized ids beyond the model's small vocabulary are accepted.
  std::vector<int64_t> ids = {101, 7592, 2088, 999, 30521, 5, 102};
  auto single = run(session, ids, std::vector<int64_t>(ids.size(), 1), 1);
  EXPECT_EQ(single.shape, (std::vector<int64_t>{1, 7, 768}));
  ASSERT_EQ(single.values.size(), 7u * 768u);
  for (float v : single.values) ASSERT_TRUE(std::isfinite(v));

  // The same text padded in a batch of two keeps its hidden states.
  std::vector<int64_t> batch_ids = ids;
  // The second text has three real tokens and four of padding, which the mask marks with 0.
  batch_ids.insert(batch_ids.end(), {101, 2023, 102, 0, 0, 0, 0});
  std::vector<int64_t> mask(7, 1);
  mask.insert(mask.end(), {1, 1, 1, 0, 0, 0, 0});
  auto batched = run(session, batch_ids, mask, 2);
  EXPECT_EQ(batched.shape, (std::vector<int64_t>{2, 7, 768}));
  auto padded = run(session, {101, 2023, 102, 0, 0}, {1, 1, 1, 0, 0}, 1);
  auto alone = run(session, {101, 2023, 102}, {1, 1, 1}, 1);
  // Activations are quantised with one scale per tensor, so what else sits in
  // the batch moves the values slightly: compare token vectors by cosine.
  auto row = [](const Output& o, std::size_t r) {
    return std::vector<float>(o.values.begin() + r * 768, o.values.begin() + (r + 1) * 768);
  };
  for (std::size_t t = 0; t < 3; ++t) {
    EXPECT_GT(cosine(row(padded, t), row(alone, t)), 0.999) << t;
    // Rows 0 to 6 belong to the first text, so token t of the second is row 7 + t. Only its three
    // real tokens are compared.
    EXPECT_GT(cosine(row(batched, 7 + t), row(alone, t)), 0.999) << t;
  }
  for (std::size_t t = 0; t < 7; ++t) EXPECT_GT(cosine(row(batched, t), row(single, t)), 0.999) << t;
  // Different tokens stay far apart.
  EXPECT_LT(cosine(row(single, 0), row(single, 1)), 0.9);
}

}  // namespace
