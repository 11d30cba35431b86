# Benchmarks of kit/devices/ (included by CMakeLists.txt).
