/*
 * Holds process-wide cells as function-local statics, built on first use and so independent of
 * initialization order between source files. The app database slot is guarded by a private mutex;
 * the other cells expose their lock to the caller.
 */
#include "src/db/llm_framework_workarounds.h"

#include <mutex>

namespace olv::db {
namespace {

struct AppDbCell {
  std::mutex mutex;
  state::AppDbSlot slot;
};

AppDbCell& app_db_cell() {
  static AppDbCell cell;
  return cell;
}

}  // namespace

state::AppDbSlot APP_DB_STATE() {
  AppDbCell& cell = app_db_cell();
  std::lock_guard lock(cell.mutex);
  return cell.slot;
}

bool set_app_db_state(state::AppDbSlot slot) {
  AppDbCell& cell = app_db_cell();
  std::lock_guard lock(cell.mutex);
  // Passing a null slot leaves the cell unset, so a later call can still fill it.
  if (cell.slot) return false;
  cell.slot = std::move(slot);
  return true;
}

runtime::RwLock<std::optional<state::VectorDbSlot>>& APP_VECTOR_DB_STATE() {
  static runtime::RwLock<std::optional<state::VectorDbSlot>> cell;
  return cell;
}

runtime::RwLock<std::optional<std::string>>& CURRENT_THREAD_ID() {
  static runtime::RwLock<std::optional<std::string>> cell;
  return cell;
}

}  // namespace olv::db
