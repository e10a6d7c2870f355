# Sources of the workspace file commands, the upload and send_email, added to
# the extension host library (paths from this folder), and what they link.
list(APPEND OLV_EXTENSION_FILESYSTEM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/register.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workspace_paths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workspace_file_id.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extension_scope.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/download_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/get_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/get_download_link_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/list_dir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/delete_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/upload_source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/upload_path.cpp
  ${CMAKE_CURRENT_LIST_DIR}/upload_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/send_email.cpp)
set(OLV_EXTENSION_FILESYSTEM_DEPS
  olv_src_dashboard_client_holder olv_dashboard_proto olv_dashboard_transport olv_src_dashboard_command_frame
  olv_platform_http olv_platform_crypto olv_platform_docstore olv_platform_os olv_src_utils)
