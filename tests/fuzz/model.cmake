# The room's events as a hostile server or member sends them: room presences and messages
# and the node's publish-subscribe events, through the room module and the room's handlers.
velmar_fuzz_target(room_events_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RoomEventsFuzzer.cpp
          ${PROJECT_SOURCE_DIR}/tests/kit/xmpp/xmpptestclient.cc
          ${PROJECT_SOURCE_DIR}/tests/kit/xmpp/scriptedserver.cc
  LIBS velmar_model
  INSTRUMENT velmar_model velmar_kit_xmpp velmar_vncjingle)
