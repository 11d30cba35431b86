# Fuzz targets of kit/stats/ (included by CMakeLists.txt, so paths stay this folder's).
arkel_fuzz(SystemStats LIBS lumora_stats)
