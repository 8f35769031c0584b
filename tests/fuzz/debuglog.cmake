# The XMPP traffic log: arbitrary bytes in arbitrary chunks, both directions.
velmar_fuzz_target(debuglog_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DebugLogFuzzer.cpp
  LIBS velmar_controller
  INSTRUMENT velmar_controller velmar_kit_base)
