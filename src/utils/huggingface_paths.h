#pragma once

// Where model files sit inside the models folder. Files of a public model hub
// repository go into a folder named "<owner>--<repository>" so that equal file
// names of different repositories do not collide. Names that come from outside
// the process are reduced to their plain components first, so a placed file
// never leaves the folder it is joined to.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kavlo-core/src/hub_address.h"
#include "platform/url/url.h"

namespace olv::utils {

// The public model hub's host name, the default of every hub_host below.
inline constexpr std::string_view kDefaultHubHost = kavlo::kDefaultHubHost;

// The normal components of a path, in order: root, ".", ".." and empty
// components are dropped. "../x.gguf" -> "x.gguf", "/etc/x.gguf" -> "etc/x.gguf".
std::filesystem::path safe_relative_path(const std::filesystem::path& path);

// Each of / \ : * ? " < > | becomes "_"; an empty result becomes "model".
std::string sanitize_path_segment(std::string_view segment);

// Owner and repository (sanitised) of a URL on the hub's host: its first two
// path segments. None for another host, an IP address or a single segment.
std::optional<std::pair<std::string, std::string>> huggingface_owner_repo(
    const url::Url& url, std::string_view hub_host = kDefaultHubHost);

// "<owner>--<repository>" of a hub URL.
std::optional<std::string> huggingface_repo_dir(const url::Url& url, std::string_view hub_host = kDefaultHubHost);

// Where a download of `file` from `url` is written: inside the repository
// folder for hub URLs (unless `file` already starts with that folder name),
// directly in the models folder otherwise.
std::filesystem::path local_huggingface_output_path(const std::filesystem::path& models_folder, const url::Url& url,
                                                    std::string_view file,
                                                    std::string_view hub_host = kDefaultHubHost);

// `file` without a leading "<owner>--<repository>/" or "<repository>/" of a
// hub URL; unchanged otherwise.
std::string strip_huggingface_repo_prefix(const url::Url& url, std::string_view file,
                                          std::string_view hub_host = kDefaultHubHost);

// Where `file` is looked for: the place of local_huggingface_output_path when
// something exists there, else the older places (repository folder alone, then
// the models folder itself) when something exists there, else the first place.
std::filesystem::path existing_or_huggingface_output_path(const std::filesystem::path& models_folder,
                                                          const url::Url& url, std::string_view file,
                                                          std::string_view hub_host = kDefaultHubHost);

}  // namespace olv::utils
