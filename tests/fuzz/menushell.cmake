# Fuzz targets of kit/menushell/ (included by CMakeLists.txt, so paths stay this folder's).

# The hub strip's sensor files.
arkel_fuzz(SensorFiles LIBS lumora_menushell)
