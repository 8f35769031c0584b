# The clipboard's selection reader: property types, formats, sizes and INCR chunks from any
# selection owner. Built from its source alone (no X libraries needed).
velmar_fuzz_target(rfb_selection_reader_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SelectionReaderFuzzer.cpp
          ${PROJECT_SOURCE_DIR}/rfb/desktop/SelectionReader.cpp
  LIBS velmar_rfb_common
  INSTRUMENT velmar_rfb_common)
