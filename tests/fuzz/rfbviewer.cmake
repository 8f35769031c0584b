# The viewer's decoders, one target each, over arbitrary peer bytes. A longer run is one
# command: bin/<name> -max_total_time=600 <corpus> tests/fuzz/seeds/<name>
foreach(decoder Raw CopyRect Rre HexTile Tight Zrle)
  string(TOLOWER ${decoder} lower)
  set(target rfb_${lower}_decoder_fuzzer)
  velmar_fuzz_target(${target}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/DecoderFuzzer.cpp
    LIBS velmar_rfb_viewer
    INSTRUMENT velmar_rfb_viewer velmar_rfb_common)
  target_compile_definitions(${target} PRIVATE FUZZ_DECODER=${decoder}Decoder)
endforeach()

# The viewer core as a whole: handshake, ServerInit and messages from arbitrary server bytes,
# on the fuzzer's thread.
velmar_fuzz_target(rfb_viewer_core_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ViewerCoreFuzzer.cpp
  LIBS velmar_rfb_viewer
  INSTRUMENT velmar_rfb_viewer velmar_rfb_common)
