#include "src/extensions/commands/filesystem/file_args.h"

namespace olv::extensions::filesystem {

OLV_JSON_FIELDS_IO(DownloadLinkArgs)
OLV_JSON_FIELDS_IO(DeleteArgs)
OLV_JSON_FIELDS_IO(ListArgs)

}  // namespace olv::extensions::filesystem
