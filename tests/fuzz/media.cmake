velmar_fuzz_target(rtp_packet_guard_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/RtpPacketGuardFuzzer.cc
                   LIBS velmar_kit_media INSTRUMENT velmar_kit_media)
