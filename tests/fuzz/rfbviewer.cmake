# The viewer's decoders, one target each, over arbitrary peer bytes. Each also gets a short
# CTest run (a few seconds); a longer run is one command: bin/<name> -max_total_time=600
foreach(decoder Raw CopyRect Rre HexTile Tight Zrle)
  string(TOLOWER ${decoder} lower)
  set(target rfb_${lower}_decoder_fuzzer)
  velmar_fuzz_target(${target}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/DecoderFuzzer.cpp
    LIBS velmar_rfb_viewer
    INSTRUMENT velmar_rfb_viewer velmar_rfb_common)
  target_compile_definitions(${target} PRIVATE FUZZ_DECODER=${decoder}Decoder)
  if(VELMAR_TESTS)
    add_test(NAME fuzz_${target} COMMAND ${target} -max_total_time=5 -rss_limit_mb=1024)
    set_tests_properties(fuzz_${target} PROPERTIES LABELS fuzz TIMEOUT 60)
  endif()
endforeach()

# The viewer core as a whole: handshake, ServerInit and messages from arbitrary server bytes.
velmar_fuzz_target(rfb_viewer_core_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ViewerCoreFuzzer.cpp
  LIBS velmar_rfb_viewer
  INSTRUMENT velmar_rfb_viewer velmar_rfb_common)
if(VELMAR_TESTS)
  # Seeds that pass the handshake, so that a short run reaches the message loop.
  add_test(NAME fuzz_rfb_viewer_core_fuzzer
           COMMAND rfb_viewer_core_fuzzer -max_total_time=5 -rss_limit_mb=2048
                   -seed_inputs=${CMAKE_CURRENT_LIST_DIR}/seeds/viewer_core_v33_update,${CMAKE_CURRENT_LIST_DIR}/seeds/viewer_core_v38_tight)
  set_tests_properties(fuzz_rfb_viewer_core_fuzzer PROPERTIES LABELS fuzz TIMEOUT 60)
endif()
