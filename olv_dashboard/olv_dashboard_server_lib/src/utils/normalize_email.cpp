/*
 * Brings an address into one form, so that spellings differing only in ASCII case or outer white
 * space compare equal.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/normalize_email.h"

#include "olv_dashboard/olv_dashboard_server_lib/src/utils/text.h"

namespace olv::dashboard_server::utils {

std::string normalize_email(std::string_view email) {
  std::string out(trim_white_space(email));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace olv::dashboard_server::utils
