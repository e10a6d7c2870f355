# Copies the protocol definition under the package olv_dashboard_ref.
file(READ ${IN} text)
string(REPLACE "package olv_dashboard;" "package olv_dashboard_ref;" text "${text}")
file(WRITE ${OUT} "${text}")
