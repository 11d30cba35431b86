# Fuzz targets of kit/projects/ (included by CMakeLists.txt, so paths stay this folder's).

# The projects catalogue.
arkel_fuzz(ProjectsFile LIBS lumora_projects)
arkel_fuzz(ProjectFiles LIBS lumora_projects)

# The specs board and smart text.
arkel_fuzz(SpecsFile LIBS lumora_specs)
arkel_fuzz(SpecsParse LIBS lumora_specs)
arkel_fuzz(SpecsText LIBS lumora_specs)
arkel_fuzz(SmartLine LIBS lumora_specs)
