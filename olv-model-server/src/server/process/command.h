#pragma once

// Running a program to its end is the platform's process layer; the model
// server uses it under its own namespace.

#include "platform/process/run.h"

namespace olv::model_server {

using process::CommandOutput;
using process::exec_argv;
using process::run_to_end;

}  // namespace olv::model_server
