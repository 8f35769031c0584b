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
