# The XMPP stream as a hostile server sends it: the parser, the engine's
# dispatch and the room module, after a scripted login.
velmar_fuzz_target(xmpp_stream_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/XmppStreamFuzzer.cc
  LIBS velmar_kit_xmpp
  INSTRUMENT velmar_kit_xmpp)
