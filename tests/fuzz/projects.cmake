# Fuzz targets of kit/projects/ (included by CMakeLists.txt, so paths stay this folder's).

# The specs board and smart text.
arkel_fuzz(SpecsFile LIBS lumora_specs)
