#pragma once

// tar.xz payloads made at test time by python3's tarfile and lzma.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tools/testing/process.h"

namespace olv::extensions::testing {

// Writes the archive described by `layout` (see make_tar_xz.py) to `out`.
inline void make_tar_xz(const std::filesystem::path& out, const std::string& layout) {
  auto run = test::run_command(
      {{"/usr/bin/python3", std::string(OLV_SOURCE_DIR) + "/src/extensions/tests/make_tar_xz.py", out.string(), layout}});
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->exit_code, 0) << run->output;
}

}  // namespace olv::extensions::testing
