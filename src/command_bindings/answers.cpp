/*
 * Defines StatusAnswer's JSON reader and writer from its one field list.
 */
#include "src/command_bindings/answers.h"

namespace olv::command_bindings {

OLV_JSON_FIELDS_IO(StatusAnswer)

}  // namespace olv::command_bindings
