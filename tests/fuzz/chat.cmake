# The chat's HTML whitelist over what members, the room's history and notices send.
find_package(Qt5 5.15 REQUIRED COMPONENTS Gui)
velmar_fuzz_target(chat_html_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ChatHtmlFuzzer.cpp
          ${PROJECT_SOURCE_DIR}/src/ui/chatroom/ChatHtmlSanitizer.cpp
  LIBS Qt5::Gui)
