# Fuzz targets of kit/menushell/ (included by CMakeLists.txt, so paths stay this folder's).
