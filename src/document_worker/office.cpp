#include "src/document_worker/office.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <new>
#include <string>
#include <system_error>

namespace olv::document_worker {
namespace {

// Beside this program's own file, even when that file has been replaced or
// removed since it started. A worker without it can read no office document:
// it says why on standard error and ends with kNoOfficeModuleStatus, which
// its starter reports under the step's own text.
OfficeEntry load_or_end() {
  std::string why;
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    why = "cannot find its own program: " + ec.message();
  } else {
    const std::string path = (program.parent_path() / kOfficeModule).string();
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* error = ::dlerror();
      why = "cannot load " + path + ": " + (error ? error : "unknown error");
    } else if (auto entry = reinterpret_cast<OfficeEntry>(::dlsym(module, kOfficeEntry))) {
      return entry;
    } else {
      why = path + " has no " + kOfficeEntry;
    }
  }
  const std::string line = "olv document worker: " + why + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  ::_exit(kNoOfficeModuleStatus);
}

}  // namespace

Answer handle_office_request(const Message& request) {
  static const OfficeEntry entry = load_or_end();
  Answer answer;
  if (entry(request, answer) == kOfficeOutOfMemory) throw std::bad_alloc();
  return answer;
}

}  // namespace olv::document_worker
