# Benchmarks of kit/projects/ (included by CMakeLists.txt).
