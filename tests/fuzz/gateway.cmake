# Fuzz targets of kit/gateway/ (included by CMakeLists.txt, so paths stay this folder's).
arkel_fuzz(LoopbackTable LIBS platform)
