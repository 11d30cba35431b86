# Fuzz targets of kit/devices/ (included by CMakeLists.txt, so paths stay this folder's).
