# The web service's answers to the login dialog's checks: arbitrary answer bodies.
velmar_fuzz_target(login_answer_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LoginAnswerFuzzer.cpp
  LIBS velmar_ui
  INSTRUMENT velmar_ui)
