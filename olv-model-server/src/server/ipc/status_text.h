#pragma once

#include "platform/http/status_text.h"

namespace olv::model_server {

using olv::http::reason_phrase;

}  // namespace olv::model_server
