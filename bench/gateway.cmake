# Benchmarks of kit/gateway/ (included by CMakeLists.txt).
# The queue's event-stream reader against curl on one fake gateway's stream, the tests' fake built
# here too when the tests are not.
include(${PROJECT_SOURCE_DIR}/tests/kit/gateway/GatewayFake.cmake)
add_executable(BenchQueueStream BenchQueueStream.cpp BenchSupport.h)
target_link_libraries(BenchQueueStream PRIVATE lumora_gateway)
target_compile_definitions(BenchQueueStream PRIVATE GATEWAY_FAKE="$<TARGET_FILE:GatewayFake>")
add_dependencies(BenchQueueStream GatewayFake)
