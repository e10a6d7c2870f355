#pragma once

// A page drawn as a PNG image.

#include <cstdint>
#include <string>

namespace olv::page_renderer {

struct RenderedPage {
  std::string png;
  std::uint32_t index = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace olv::page_renderer
