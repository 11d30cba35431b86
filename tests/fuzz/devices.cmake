# Fuzz targets of kit/devices/ (included by CMakeLists.txt, so paths stay this folder's).
arkel_fuzz(DeviceLists LIBS lumora_devices)
arkel_fuzz(SendBook LIBS lumora_devices)
