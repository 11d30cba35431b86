# Fuzz targets of kit/gateway/ (included by CMakeLists.txt, so paths stay this folder's).
arkel_fuzz(LoopbackTable LIBS platform)
arkel_fuzz(QueueStatus LIBS lumora_gateway)
arkel_fuzz(QueueCache LIBS lumora_gateway)
arkel_fuzz(QueueEvents LIBS lumora_gateway)

# Run steps.
arkel_fuzz(Steps LIBS lumora_gateway)
# End of run steps.
