# olv_embed_assets(<target> DIR <folder> FUNCTION <ns::function> HEADER <path under generated/>)
#
# Makes the static library <target> holding every file below <folder>,
# brotli-compressed at build time, as a key-sorted table returned by
# <ns::function>() (declared in the generated header, included as
# "<HEADER>"). Adding, removing or editing a file regenerates the table.
function(olv_embed_assets target)
  cmake_parse_arguments(ARG "" "DIR;FUNCTION;HEADER" "" ${ARGN})
  if(NOT ARG_DIR OR NOT ARG_FUNCTION OR NOT ARG_HEADER)
    message(FATAL_ERROR "olv_embed_assets: DIR, FUNCTION and HEADER are required")
  endif()
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS LIST_DIRECTORIES false "${ARG_DIR}/*")
  set(out_h ${PROJECT_BINARY_DIR}/generated/${ARG_HEADER})
  set(out_cpp ${CMAKE_CURRENT_BINARY_DIR}/${target}_table.cpp)
  get_filename_component(out_h_dir ${out_h} DIRECTORY)
  file(MAKE_DIRECTORY ${out_h_dir})
  add_custom_command(
    OUTPUT ${out_cpp} ${out_h}
    COMMAND olv_embed_assets_gen ${ARG_DIR} ${out_cpp} ${out_h} ${ARG_HEADER} ${ARG_FUNCTION}
    DEPENDS olv_embed_assets_gen ${inputs}
    COMMENT "Compressing ${ARG_DIR} into ${target}"
    VERBATIM)
  olv_library(${target} SOURCES ${out_cpp} ${out_h})
endfunction()
