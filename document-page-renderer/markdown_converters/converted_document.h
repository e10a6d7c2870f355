#pragma once

// The result of a markdown converter: the text, the files it refers to, and
// notes on content it could not carry over.

#include <string>
#include <vector>

namespace olv::doc {

struct Asset {
  std::string name;  // as the markdown refers to it
  std::string content_type;
  std::string data;
};

struct ConvertedDocument {
  std::string markdown;
  std::vector<Asset> assets;
  std::vector<std::string> diagnostics;
};

}  // namespace olv::doc
