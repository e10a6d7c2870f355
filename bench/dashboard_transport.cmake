# Echo over the dashboard transport against a gRPC C++ server with the same
# Echo. The gRPC C++ side is its own program, built from olv_dashboard.proto
# with protoc's C++ output and Debian's gRPC plugin.
set(grpc_echo_dir ${PROJECT_BINARY_DIR}/generated/bench_grpc_cpp_echo)
add_custom_command(
  OUTPUT ${grpc_echo_dir}/olv_dashboard.pb.cc ${grpc_echo_dir}/olv_dashboard.pb.h
         ${grpc_echo_dir}/olv_dashboard.grpc.pb.cc ${grpc_echo_dir}/olv_dashboard.grpc.pb.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${grpc_echo_dir}
  COMMAND ${Protobuf_PROTOC_EXECUTABLE} --cpp_out=${grpc_echo_dir} --grpc_out=${grpc_echo_dir}
          --plugin=protoc-gen-grpc=$<TARGET_FILE:gRPC::grpc_cpp_plugin>
          -I${PROJECT_SOURCE_DIR}/olv_dashboard/proto ${PROJECT_SOURCE_DIR}/olv_dashboard/proto/olv_dashboard.proto
  DEPENDS ${PROJECT_SOURCE_DIR}/olv_dashboard/proto/olv_dashboard.proto
  COMMENT "Generating gRPC C++ code for the Echo comparison"
  VERBATIM)
add_executable(olv_dashboard_grpc_cpp_echo_server
  ${CMAKE_CURRENT_LIST_DIR}/grpc_echo/grpc_cpp_echo_server.cpp
  ${grpc_echo_dir}/olv_dashboard.pb.cc
  ${grpc_echo_dir}/olv_dashboard.grpc.pb.cc)
target_include_directories(olv_dashboard_grpc_cpp_echo_server PRIVATE ${grpc_echo_dir})
target_link_libraries(olv_dashboard_grpc_cpp_echo_server PRIVATE gRPC::grpc++ protobuf::libprotobuf)
target_compile_options(olv_dashboard_grpc_cpp_echo_server PRIVATE -w)

# The AddTool client of gRPC C++ that the add_tool command is compared with.
add_executable(olv_dashboard_grpc_cpp_add_tool_client
  ${CMAKE_CURRENT_LIST_DIR}/grpc_echo/grpc_cpp_add_tool_client.cpp
  ${grpc_echo_dir}/olv_dashboard.pb.cc
  ${grpc_echo_dir}/olv_dashboard.grpc.pb.cc)
target_include_directories(olv_dashboard_grpc_cpp_add_tool_client PRIVATE ${grpc_echo_dir})
target_link_libraries(olv_dashboard_grpc_cpp_add_tool_client PRIVATE gRPC::grpc++ protobuf::libprotobuf)
target_compile_options(olv_dashboard_grpc_cpp_add_tool_client PRIVATE -w)

add_executable(olv_dashboard_transport_echo_bench ${CMAKE_CURRENT_LIST_DIR}/dashboard_transport_echo_bench.cpp)
target_link_libraries(olv_dashboard_transport_echo_bench PRIVATE olv_dashboard_transport_testing olv_dashboard_proto
                      olv_tools_testing)
add_dependencies(olv_dashboard_transport_echo_bench olv-dashboard-dev olv_dashboard_grpc_cpp_echo_server)
