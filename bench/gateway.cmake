# Benchmarks of kit/gateway/ (included by CMakeLists.txt).
