# The RFB server's side of a connection: handshake and client messages, on the fuzzer's thread.
# A longer run is one command: bin/rfb_server_messages_fuzzer -max_total_time=600 <corpus> \
#   tests/fuzz/seeds/rfb_server_messages_fuzzer
velmar_fuzz_target(rfb_server_messages_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RfbServerMessagesFuzzer.cpp
          ${PROJECT_SOURCE_DIR}/tests/rfb/server/TestDesktop.cpp
  LIBS velmar_rfb_server
  INSTRUMENT velmar_rfb_server velmar_rfb_common)
