# The room's media states: publish-subscribe items as members and the service
# send them, through the client's publisher checks into its state trackers.
velmar_fuzz_target(media_state_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/MediaStateFuzzer.cc
                   LIBS velmar_vncjingle INSTRUMENT velmar_vncjingle velmar_kit_xmpp)
