#include "src/commands/simple_feedback_entry.h"

namespace olv::commands {

OLV_JSON_FIELDS_IO(SimpleMessage)
OLV_JSON_FIELDS_IO(SimpleFeedbackEntry)

}  // namespace olv::commands
