#pragma once

#include <cstddef>
#include <optional>

namespace olv::dashboard_server::utils {

// Removes the files of the local upload area that no open upload's record
// names: what a process ended between creating an upload's file and recording
// the upload, or between ending an upload and removing its file, left
// behind. A file an open upload names stays, so that upload can go on. For
// start-up, before any call is served (an upload being opened has its file
// before its record). Answers how many files went; none when the area could
// not be read against the records (nothing is removed then, and the reason
// is logged).
std::optional<std::size_t> remove_unnamed_uploads();

}  // namespace olv::dashboard_server::utils
