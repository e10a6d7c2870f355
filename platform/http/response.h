#pragma once

#include <string>

#include "platform/http/headers.h"

namespace olv::http {

// Status line and headers of the final response (after redirects).
struct ResponseHead {
  int status = 0;
  Headers headers;
  std::string url;  // the address that answered, after redirects

  bool ok() const { return status >= 200 && status < 300; }
};

struct Response : ResponseHead {
  std::string body;
};

}  // namespace olv::http
