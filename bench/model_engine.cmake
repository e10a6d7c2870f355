# The model engine's answer path against the scripted server and the real
# llama-server (prints figures; `make bench` runs it).
add_executable(model_engine_stream_bench ${CMAKE_CURRENT_LIST_DIR}/model_engine_stream_bench.cpp)
target_link_libraries(model_engine_stream_bench PRIVATE olv_src_model_engine olv_tools_fake_openai
                      olv_tools_testing olv_platform_http)
add_dependencies(model_engine_stream_bench llama-launcher)
