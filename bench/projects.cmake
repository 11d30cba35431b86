# Benchmarks of kit/projects/ (included by CMakeLists.txt).

# The specs board and smart text.
add_executable(BenchSpecsScanner BenchSpecsScanner.cpp BenchSupport.h)
target_link_libraries(BenchSpecsScanner PRIVATE lumora_specs)
