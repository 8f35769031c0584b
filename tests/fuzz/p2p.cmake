velmar_fuzz_target(jingle_transport_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/JingleTransportFuzzer.cc
                   LIBS velmar_kit_p2p INSTRUMENT velmar_kit_p2p)
velmar_fuzz_target(rtp_description_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/RtpDescriptionFuzzer.cc
                   LIBS velmar_kit_p2p INSTRUMENT velmar_kit_p2p)
