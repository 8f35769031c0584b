# The home page's messages and the web service's answers that the home window reads.
find_package(Qt5 5.15 REQUIRED COMPONENTS Core)
velmar_fuzz_target(page_messages_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PageMessagesFuzzer.cpp ${PROJECT_SOURCE_DIR}/src/ui/PageMessages.cpp
          ${PROJECT_SOURCE_DIR}/src/controller/JsonReader.cpp
  LIBS Qt5::Core)
