# Benchmarks of kit/projects/ (included by CMakeLists.txt).

# The projects catalogue: a full scan against the same listings and reads done plainly.
add_executable(BenchProjects BenchProjects.cpp BenchSupport.h)
target_link_libraries(BenchProjects PRIVATE lumora_projects)

# The specs board and smart text.
add_executable(BenchSpecsScanner BenchSpecsScanner.cpp BenchSupport.h)
target_link_libraries(BenchSpecsScanner PRIVATE lumora_specs)
