# Fuzz targets of kit/gateway/ (included by CMakeLists.txt, so paths stay this folder's).
arkel_fuzz(LoopbackTable LIBS platform)
arkel_fuzz(QueueStatus LIBS lumora_gateway)
arkel_fuzz(QueueCache LIBS lumora_gateway)
arkel_fuzz(QueueEvents LIBS lumora_gateway)
# Assistant and boost: the chat stream's lines and events, the gateway's list and boost replies.
arkel_fuzz(ChatStream LIBS lumora_gateway)
arkel_fuzz(AssistantReplies LIBS lumora_gateway)

# Run steps.
arkel_fuzz(Steps LIBS lumora_gateway)
# End of run steps.
