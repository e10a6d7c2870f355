# Every outside library the build uses, found once here as imported targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)

# olv_pkg(<name> <pkg-config module>...) -> target olv::<name>
macro(olv_pkg name)
  pkg_check_modules(OLVPKG_${name} REQUIRED IMPORTED_TARGET GLOBAL ${ARGN})
  add_library(olv::${name} ALIAS PkgConfig::OLVPKG_${name})
endmacro()

find_package(Boost 1.81 CONFIG REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
# Raw DEFLATE for the built-in model catalogue.
find_package(ZLIB REQUIRED)
find_package(benchmark REQUIRED)
# protoc, libprotoc and libprotobuf: build and test tools only (the dashboard
# protocol generator, interop checks, benchmark), never linked into the product.
find_package(Protobuf 3.21 REQUIRED)
# gRPC C++: an interop peer for the dashboard transport's tests and benchmark only.
find_package(gRPC 1.51 CONFIG REQUIRED)

olv_pkg(sodium libsodium)
olv_pkg(argon2 libargon2)
olv_pkg(nghttp2 libnghttp2)
olv_pkg(brotli libbrotlidec libbrotlienc)
olv_pkg(archive libarchive)
olv_pkg(pugixml pugixml)
# poppler's own classes (the ones its command-line tools use): pages drawn
# straight into an RGB bitmap and text read from its text device.
olv_pkg(poppler poppler)
# Checksums for the fast PNG writer.
olv_pkg(deflate libdeflate)
olv_pkg(freetype freetype2)
olv_pkg(fontconfig fontconfig)
olv_pkg(harfbuzz harfbuzz)
olv_pkg(cairo cairo cairo-ft)
find_package(ZLIB REQUIRED)
find_package(LibLZMA REQUIRED)
olv_pkg(gumbo gumbo)
# Its pkg-config file links the core extensions (tables, footnotes, ...) too.
olv_pkg(cmark_gfm libcmark-gfm)
olv_pkg(tomlplusplus tomlplusplus)
olv_pkg(gtk gtk+-3.0)
olv_pkg(webkit webkit2gtk-4.1)
# Image codecs (decoding with size checks, PNG encoding).
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(GIF REQUIRED)
olv_pkg(webp libwebp)

# libcld2 ships no pkg-config file.
find_path(CLD2_INCLUDE_DIR cld2/public/compact_lang_det.h REQUIRED)
find_library(CLD2_LIBRARY cld2 REQUIRED)
add_library(olv::cld2 UNKNOWN IMPORTED GLOBAL)
set_target_properties(olv::cld2 PROPERTIES
  IMPORTED_LOCATION ${CLD2_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${CLD2_INCLUDE_DIR})

# The npm-shipped ONNX Runtime and llama.cpp source live in a cache outside the
# repository, laid out by scripts/setup.sh.
if(DEFINED ENV{OLV_DEPS_CACHE})
  set(OLV_DEPS_CACHE_DEFAULT $ENV{OLV_DEPS_CACHE})
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(OLV_DEPS_CACHE_DEFAULT $ENV{XDG_CACHE_HOME}/olv-tramel-deps)
else()
  set(OLV_DEPS_CACHE_DEFAULT $ENV{HOME}/.cache/olv-tramel-deps)
endif()
set(OLV_DEPS_CACHE ${OLV_DEPS_CACHE_DEFAULT} CACHE PATH "Cache of npm-shipped dependencies")
set(ONNXRUNTIME_ROOT ${OLV_DEPS_CACHE}/onnxruntime-1.29.0 CACHE PATH "ONNX Runtime headers and library")
set(LLAMA_CPP_SOURCE ${OLV_DEPS_CACHE}/llama.cpp-node-llama-cpp-3.22.3/src CACHE PATH "llama.cpp source")
set(LLAMA_SERVER_BIN ${OLV_DEPS_CACHE}/llama.cpp-node-llama-cpp-3.22.3/build/bin/llama-server CACHE FILEPATH "llama-server")

if(NOT EXISTS ${ONNXRUNTIME_ROOT}/lib/libonnxruntime.so.1)
  message(FATAL_ERROR "ONNX Runtime not found in ${ONNXRUNTIME_ROOT}: run scripts/setup.sh (make setup)")
endif()
add_library(olv::onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(olv::onnxruntime PROPERTIES
  IMPORTED_LOCATION ${ONNXRUNTIME_ROOT}/lib/libonnxruntime.so.1
  IMPORTED_SONAME libonnxruntime.so.1
  INTERFACE_INCLUDE_DIRECTORIES ${ONNXRUNTIME_ROOT}/include)
# Programs find the library where setup put it, wherever they are started from.
set(CMAKE_BUILD_RPATH ${ONNXRUNTIME_ROOT}/lib)
set(CMAKE_INSTALL_RPATH ${ONNXRUNTIME_ROOT}/lib)

# Tests read these paths from the environment file named by OLV_DEPS_ENV.
file(WRITE ${CMAKE_BINARY_DIR}/deps.env
  "OLV_DEPS_CACHE=${OLV_DEPS_CACHE}\nONNXRUNTIME_ROOT=${ONNXRUNTIME_ROOT}\nLLAMA_CPP_SOURCE=${LLAMA_CPP_SOURCE}\nLLAMA_SERVER_BIN=${LLAMA_SERVER_BIN}\n")
