# Sources of the workspace file commands, the upload and send_email, added to
# the extension host library (paths from this folder).
list(APPEND OLV_EXTENSION_FILESYSTEM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/register.cpp)
