/*
 * Makes test models by running Python generator scripts as child processes. The public functions
 * choose the script and its environment, then share one runner that builds the command line and
 * turns a failed run into an error string. On success the caller gets back the same output path it
 * passed in.
 */
#include "tools/testing/fixtures.h"

#include "tools/testing/deps_env.h"
#include "tools/testing/process.h"

namespace olv::test {
namespace {

const std::filesystem::path generators = std::filesystem::path(OLV_SOURCE_DIR) / "tools" / "fixtures";

std::expected<std::filesystem::path, std::string> run_generator(
    const std::string& script, const std::filesystem::path& output,
    const std::vector<std::string>& extra_args, std::map<std::string, std::string> env) {
  ProcessOptions options;
  options.argv = {"/usr/bin/python3", (generators / script).string(), output.string()};
  options.argv.insert(options.argv.end(), extra_args.begin(), extra_args.end());
  options.env = std::move(env);
  auto result = run_command(options);
  if (!result) return std::unexpected(result.error());
  // A command that ran but exited nonzero is a separate failure from one that gave no result; its
  // output goes into the error, since that is where the script says what went wrong.
  if (result->exit_code != 0) {
    return std::unexpected(script + " failed with status " + std::to_string(result->exit_code) +
                           ":\n" + result->output);
  }
  return output;
}

}  // namespace

std::expected<std::filesystem::path, std::string> make_tiny_gguf(
    const std::filesystem::path& output, const std::vector<std::string>& extra_args) {
  // Read first, so that a missing dependency file is reported before a generator starts.
  auto deps = read_deps_env();
  if (!deps) return std::unexpected(deps.error());
  return run_generator("make_tiny_gguf.py", output, extra_args,
                       {{"LLAMA_CPP_SOURCE", deps->llama_cpp_source.string()}});
}

std::expected<std::filesystem::path, std::string> make_bert_tokenizer_json(
    const std::filesystem::path& output, const std::vector<std::string>& extra_args) {
  auto deps = read_deps_env();
  if (!deps) return std::unexpected(deps.error());
  return run_generator("make_bert_tokenizer_json.py", output, extra_args,
                       {{"LLAMA_CPP_SOURCE", deps->llama_cpp_source.string()}});
}

std::expected<std::filesystem::path, std::string> make_tiny_onnx(
    const std::filesystem::path& output, const std::vector<std::string>& extra_args) {
  // Needs no llama.cpp source, so this one does not depend on OLV_DEPS_ENV.
  return run_generator("make_tiny_onnx.py", output, extra_args, {});
}

}  // namespace olv::test
