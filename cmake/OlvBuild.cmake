# A cold build spends most of its time parsing the same standard, JSON and
# project headers and generating the same inline code again in every file.
# Compiling a target's files in batches (one translation unit a batch) does
# that once a batch: about a quarter of the compile time for a batch of eight.
# A file-local name must then be unique within its target's batch; a file that
# cannot share its unit sets SKIP_UNITY_BUILD_INCLUSION.
option(OLV_UNITY_BUILD "Compile each library's and test program's files in batches" ON)
set(OLV_UNITY_BATCH_SIZE 8 CACHE STRING "Files a batch when OLV_UNITY_BUILD is on")

function(olv_batched target)
  if(OLV_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${OLV_UNITY_BATCH_SIZE})
  endif()
endfunction()

# olv_library(<target> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# Headers are included from the repository root: #include "platform/json/reader.h".
function(olv_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  olv_batched(${target})
endfunction()

# olv_tests(<target> SOURCES ... [DEPS ...] [LABELS ...] [MAIN <library>])
# One GoogleTest executable per library, each test case registered with ctest.
# MAIN replaces the test programs' main (tools/testing/test_main.cpp), for
# instance by one that can also serve as a document worker.
# Runs a test script (SCRIPT ARG...) and fails it, too, when a *.log file
# that the run wrote below FOLDER holds a sanitizer's report:
#   COMMAND ${OLV_SANITIZER_REPORTS} FOLDER SCRIPT ARG...
set(OLV_SANITIZER_REPORTS /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tools/testing/sanitizer_reports.py)

function(olv_tests target)
  cmake_parse_arguments(ARG "" "TIMEOUT;MAIN" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  if(NOT ARG_MAIN)
    set(ARG_MAIN olv_tools_test_main)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock ${ARG_MAIN})
  olv_batched(${target})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE
    OLV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    OLV_BINARY_DIR="${PROJECT_BINARY_DIR}"
    OLV_TEST_TMP="${PROJECT_BINARY_DIR}/test-tmp")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # An empty LABELS value would vanish from the list and shift ENVIRONMENT
  # into the labels, so LABELS is passed only when there are some.
  set(labels)
  if(ARG_LABELS)
    set(labels LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${target}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ${labels}
               ENVIRONMENT "OLV_DEPS_ENV=${PROJECT_BINARY_DIR}/deps.env")
endfunction()
