velmar_fuzz_target(jingle_transport_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/JingleTransportFuzzer.cc
                   LIBS velmar_kit_p2p INSTRUMENT velmar_kit_p2p)
