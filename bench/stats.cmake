# Benchmarks of kit/stats/ (included by CMakeLists.txt).
