#include "src/app/services.h"

namespace olv::app {

StartupServices startup_services() {
  StartupServices s;
  // Each module's service joins here once the module is built; CMake defines
  // the macro of every module that is present.
  return s;
}

}  // namespace olv::app
