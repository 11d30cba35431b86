# Benchmarks of kit/menushell/ (included by CMakeLists.txt).
