# The RFB input gate: typed reads, texts and blocks from arbitrary peer bytes.
velmar_fuzz_target(rfb_input_gate_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RfbInputGateFuzzer.cpp
  LIBS velmar_rfb_common
  INSTRUMENT velmar_rfb_common)
