# The mirror driver's change records: counters and edges as a faulty driver may leave them.
velmar_fuzz_target(rfb_mirror_changes_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MirrorChangesFuzzer.cpp
  LIBS velmar_rfb_desktop
  INSTRUMENT velmar_rfb_desktop)
