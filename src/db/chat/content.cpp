/*
 * Defines the JSON reading and writing that content.h declares.
 */
#include "src/db/chat/content.h"

namespace olv::db::chat {

OLV_JSON_FIELDS_IO(ToolCallStatus)
OLV_JSON_FIELDS_IO(ToolCallInfo)
OLV_JSON_FIELDS_IO(MessageContent)

}  // namespace olv::db::chat
