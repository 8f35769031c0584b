# The RFB server's reading of client messages after the handshake, over a socket pair.
# A longer run is one command: bin/rfb_server_messages_fuzzer -max_total_time=600
velmar_fuzz_target(rfb_server_messages_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RfbServerMessagesFuzzer.cpp
          ${PROJECT_SOURCE_DIR}/tests/rfb/server/TestDesktop.cpp
  LIBS velmar_rfb_server
  INSTRUMENT velmar_rfb_server velmar_rfb_common)
target_include_directories(rfb_server_messages_fuzzer PRIVATE ${PROJECT_SOURCE_DIR}/tests)
if(VELMAR_TESTS)
  add_test(NAME fuzz_rfb_server_messages_fuzzer
           COMMAND rfb_server_messages_fuzzer -max_total_time=5 -rss_limit_mb=2048)
  set_tests_properties(fuzz_rfb_server_messages_fuzzer PROPERTIES LABELS fuzz TIMEOUT 60)
endif()
