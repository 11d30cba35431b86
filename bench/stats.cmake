# Benchmarks of kit/stats/ (included by CMakeLists.txt).
# One reload of the statistics reader against Qt's JSON reader over the same full file.
add_executable(BenchSystemStats BenchSystemStats.cpp BenchSupport.h)
target_link_libraries(BenchSystemStats PRIVATE lumora_stats)
target_compile_definitions(BenchSystemStats PRIVATE FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
