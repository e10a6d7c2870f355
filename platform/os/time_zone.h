#pragma once

namespace olv::os {

// With TZ unset, the C library looks at /etc/localtime again (a stat of the
// path) at every mktime(), which the archive reader calls for every ZIP
// member. Naming that same file in TZ keeps the zone and makes it one look.
// A TZ that is set stays as it is. Call it before any thread starts.
void pin_local_time_zone();

}  // namespace olv::os
