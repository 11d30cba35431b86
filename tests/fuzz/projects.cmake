# Fuzz targets of kit/projects/ (included by CMakeLists.txt, so paths stay this folder's).
