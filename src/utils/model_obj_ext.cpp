/*
 * Turns the binary decoder's result into an entry or a plain error text.
 */
#include "src/utils/model_obj_ext.h"

#include "olv-objects/src/model_binary.h"

namespace olv::utils {

std::expected<objects::ModelDownloadEntry, std::string> to_model_download_entry(
    const olv_dashboard::ModelObject& model) {
  auto decoded = objects::decode_binary(model.entry);
  if (!decoded) {
    const std::string& why = decoded.error().message;
    // Callers get a non-empty text even when the decoder gives no message.
    return std::unexpected(why.empty() ? std::string("malformed download entry") : why);
  }
  return std::move(*decoded);
}

}  // namespace olv::utils
