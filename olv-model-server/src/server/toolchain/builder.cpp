/*
 * Gathers toolchain settings through chained setters, checks them once in build(), and turns the
 * checked value into a run. The setters change a private ServerToolChain without looking at the
 * values. build() works on a copy, fills in a default repository, adds CMake switches and returns
 * either the chain or the first error it meets. run() then goes one of two ways: a custom binary
 * path is only checked and reported, while other settings go to a ToolchainRecipe whose result is
 * passed on.
 */
#include "olv-model-server/src/server/toolchain/builder.h"

#include "olv-model-server/src/server/toolchain/recipe.h"

#ifndef OLV_LLAMA_UPSTREAM_REPO_URL
// The #ifndef guards let the build define these macros itself; the values here apply only when it
// does not.
#define OLV_LLAMA_UPSTREAM_REPO_URL "https://github.com/ggml-org/llama.cpp"
#endif
#ifndef OLV_LLAMA_SERVER_REPO_URL
#define OLV_LLAMA_SERVER_REPO_URL "https://github.com/olv-tramel/llama.cpp"
#endif
#ifndef OLV_LLAMA_SERVER_PREBUILT_SHA256
#define OLV_LLAMA_SERVER_PREBUILT_SHA256 ""
#endif

namespace olv::model_server {
namespace {

// Accepts both letter cases and leaves the text as it is, so a digest that passes may still hold
// upper-case, lower-case or mixed digits.
bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

// These views point into string literals, so they stay valid for the whole run of the program.
std::string_view default_upstream_repo_url() { return OLV_LLAMA_UPSTREAM_REPO_URL; }
std::string_view preset_repo_url() { return OLV_LLAMA_SERVER_REPO_URL; }
std::string_view preset_repo_tag() { return "olv-tramel-changes-b9352-0349675"; }
std::string_view preset_prebuilt_sha256() { return OLV_LLAMA_SERVER_PREBUILT_SHA256; }

ServerToolChainBuilder ServerToolChain::builder() { return ServerToolChainBuilder(); }

ServerToolChainBuilder& ServerToolChainBuilder::project(std::string value) { chain_.project = std::move(value); return *this; }
ServerToolChainBuilder& ServerToolChainBuilder::repo_tag(std::string value) { chain_.repo_tag = std::move(value); return *this; }
ServerToolChainBuilder& ServerToolChainBuilder::repo_url(std::string value) { chain_.repo_url = std::move(value); return *this; }
ServerToolChainBuilder& ServerToolChainBuilder::custom_bin_path(std::filesystem::path value) { chain_.custom_bin_path = std::move(value); return *this; }
ServerToolChainBuilder& ServerToolChainBuilder::install_dir(ValidDir value) { chain_.install_dir = std::move(value); return *this; }
// Replaces the whole set instead of adding to it, so the last call wins.
ServerToolChainBuilder& ServerToolChainBuilder::build_args(ArgSet value) { chain_.build_args = std::move(value); return *this; }
// The three enable flags stay beside the chain and become CMake switches only in build(). A later
// build_args() call therefore cannot wipe them out, and the setters can be called in any order.
ServerToolChainBuilder& ServerToolChainBuilder::enable_curl(bool value) { enable_curl_ = value; return *this; }
ServerToolChainBuilder& ServerToolChainBuilder::enable_rpc(bool value) { enable_rpc_ = value; return *this; }
ServerToolChainBuilder& ServerToolChainBuilder::enable_llguidance(bool value) { enable_llguidance_ = value; return *this; }
ServerToolChainBuilder& ServerToolChainBuilder::mode(BuildInstallMode value) { chain_.mode = value; return *this; }
ServerToolChainBuilder& ServerToolChainBuilder::compute_backend(ComputeBackendConfig value) { chain_.compute_backend = value; return *this; }
ServerToolChainBuilder& ServerToolChainBuilder::fail_limit(std::uint8_t value) { chain_.fail_limit = value; return *this; }
ServerToolChainBuilder& ServerToolChainBuilder::prebuilt_sha256(std::string value) { chain_.prebuilt_sha256 = std::move(value); return *this; }
ServerToolChainBuilder& ServerToolChainBuilder::source_sha256(std::string value) { chain_.source_sha256 = std::move(value); return *this; }

// Working on a copy keeps the derived switches out of chain_, so the same builder can be changed
// and built again without leftovers from the first build.
std::expected<ServerToolChain, ModelServerError> ServerToolChainBuilder::build() const {
  ServerToolChain chain = chain_;
  // The default goes in before trailing slashes are stripped, so it gets the same treatment:
  // "x/repo//" ends as "x/repo".
  if (chain.repo_url.empty()) chain.repo_url = default_upstream_repo_url();
  while (chain.repo_url.ends_with('/')) chain.repo_url.pop_back();
  if (chain.project.empty()) return std::unexpected(ModelServerError::InvalidConfig{"project", "cannot be empty"});
  if (chain.fail_limit == 0) {
    return std::unexpected(ModelServerError::InvalidConfig{"fail_limit", "must be greater than zero"});
  }
  // A fresh builder adds both OFF switches and nothing for llguidance. Setting the curl or RPC
  // flag to true only leaves its OFF switch out; no "=ON" is written, so the caller's build_args
  // or the project's own default decides.
  if (!enable_curl_) chain.build_args.insert("-DLLAMA_CURL=OFF");
  if (!enable_rpc_) chain.build_args.insert("-DGGML_RPC=OFF");
  if (enable_llguidance_) chain.build_args.insert("-DLLAMA_LLGUIDANCE=ON");
  if (chain.build_args.contains("")) {
    return std::unexpected(ModelServerError::InvalidConfig{"build args", "individual arguments cannot be empty"});
  }
  // An empty digest is let through as "not set"; otherwise only the form is checked. A 63-digit
  // text or one with a "sha256:" prefix fails here, before a recipe exists.
  if (!chain.prebuilt_sha256.empty() && !is_sha256_hex(chain.prebuilt_sha256)) {
    return std::unexpected(ModelServerError::InvalidConfig{"prebuilt_sha256", "must be 64 hexadecimal digits"});
  }
  if (!chain.source_sha256.empty() && !is_sha256_hex(chain.source_sha256)) {
    return std::unexpected(ModelServerError::InvalidConfig{"source_sha256", "must be 64 hexadecimal digits"});
  }
  return chain;
}

// Goes through build() like any other chain, so a malformed digest macro comes back as
// InvalidConfig before run() is reached.
std::expected<ServerToolChain, ModelServerError> ServerToolChain::olv_tramel_install_only() {
  return builder()
      .repo_url(std::string(preset_repo_url()))
      .repo_tag(std::string(preset_repo_tag()))
      .mode(BuildInstallMode::InstallOnly)
      .prebuilt_sha256(std::string(preset_prebuilt_sha256()))
      .build();
}

std::expected<ToolchainOutcome, ModelServerError> ServerToolChain::run(const runtime::CancellationToken& cancel) const {
  // A custom path wins over the other settings: no recipe is created, and the mode, digests and
  // `cancel` play no part.
  if (custom_bin_path) return validate_custom_bin_path(*custom_bin_path);
  // The values are matched by position, so they must follow the member order of RecipeConfig.
  // Neighbours of one type, such as the two digests, could be swapped without a compile error.
  RecipeConfig config{project,         install_dir, fail_limit, repo_tag,        compute_backend,
                      mode,            build_args,  repo_url,   prebuilt_sha256, source_sha256};
  auto recipe = ToolchainRecipe::create(std::move(config));
  if (!recipe) return std::unexpected(recipe.error());
  return recipe->run(cancel);
}

std::expected<ToolchainOutcome, ModelServerError> ServerToolChain::validate_custom_bin_path(
    const std::filesystem::path& path) const {
  // The steady clock keeps a change of system time from distorting the duration.
  auto started = std::chrono::steady_clock::now();
  auto file = ValidFile::create(path);
  if (!file) return std::unexpected(file.error());
  std::string name = file->path().filename().string();
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(ModelServerError::InvalidConfig{"custom_bin_path", "No executable name in custom binary path"});
  }
  // The backend setting must resolve even for a custom binary, so a good file can still end in an
  // error here.
  auto backend = to_backend(compute_backend);
  if (!backend) return std::unexpected(backend.error());
  ToolchainOutcome out;
  // A fixed marker takes the place of a release tag; the chain's own repo_tag is not reported on
  // this route.
  out.repo_tag = "custom_bin_path";
  out.executable_name = name;
  out.binary_path = file->path();
  out.duration = std::chrono::steady_clock::now() - started;
  out.status = BuildInstallStatus::CustomBinPath;
  out.compute_backend = *backend;
  return out;
}

}  // namespace olv::model_server
