#include "src/model_engine/olv_llm.h"

namespace olv::model_engine {

OLV_JSON_FIELDS_IO(LlmAttribute)

}  // namespace olv::model_engine
