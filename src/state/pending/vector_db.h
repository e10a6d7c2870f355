#pragma once

// Stand-in for the document store until its module lands; that module then
// defines olv::vector_db::VectorDB and slots.h includes its header instead.

#include <filesystem>

#include "src/state/app_db.h"

namespace olv::vector_db {

class VectorDB {
 public:
  VectorDB(state::AppDbSlot db, std::filesystem::path model_folder)
      : db_(std::move(db)), model_folder_(std::move(model_folder)) {}

 private:
  state::AppDbSlot db_;
  std::filesystem::path model_folder_;
};

}  // namespace olv::vector_db
