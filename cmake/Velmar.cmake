# Build helpers shared by every folder.

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(VELMAR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VELMAR_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# velmar_library(<target> [QT] [SOURCES ...] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# Builds the sources of the current folder (not of its subfolders) into one static library.
# Headers are included from the project root: #include "rfb/common/StringStorage.h".
function(velmar_library target)
  cmake_parse_arguments(A "QT" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.cc
       ${CMAKE_CURRENT_SOURCE_DIR}/*.c ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  # Platform variants: Foo_x11.cpp and the like are picked by the folder's own list.
  list(FILTER srcs EXCLUDE REGEX "_(win|mac)\\.(cpp|cc)$")
  set(compiled ${srcs})
  list(FILTER compiled INCLUDE REGEX "\\.(cpp|cc|c)$")
  if(NOT compiled AND NOT A_SOURCES)
    # A folder whose first sources are still to come: headers only.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${A_PUBLIC_LIBS})
    return()
  endif()
  add_library(${target} STATIC ${srcs} ${A_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src)
  if(A_QT)
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
  endif()
  target_link_libraries(${target} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
endfunction()

# velmar_test(<target> [QT] [LIBS ...] [LABELS ...] [ENVIRONMENT ...] [ENVIRONMENT_MODIFICATION ...]
#             [RESOURCE_LOCK ...])
# One test executable per library folder, from the sources of the current tests/ folder.
# ENVIRONMENT_MODIFICATION changes a variable of the run's environment (CTest's property of the
# same name, e.g. TSAN_OPTIONS=string_append::flag=1) where ENVIRONMENT would replace it.
function(velmar_test target)
  cmake_parse_arguments(A "QT" ""
                        "SOURCES;LIBS;LABELS;ENVIRONMENT;ENVIRONMENT_MODIFICATION;FIXTURES;RESOURCE_LOCK"
                        ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.cc
       ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(compiled ${srcs})
  list(FILTER compiled INCLUDE REGEX "\\.(cpp|cc)$")
  if(NOT compiled AND NOT A_SOURCES)
    return()
  endif()
  add_executable(${target} ${srcs} ${A_SOURCES})
  if(A_QT)
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
  endif()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${A_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
  set(props TIMEOUT 300)
  # Values that are lists travel through gtest_discover_tests' generated script: their
  # separators must be escaped, or the second item would be read as a property name.
  if("threads" IN_LIST A_LABELS)
    set_property(GLOBAL APPEND PROPERTY VELMAR_THREADS_TESTS ${target})
  endif()
  if(A_LABELS)
    string(REPLACE ";" "\\\\\\\\\\\\\\\\;" labels "${A_LABELS}")
    list(APPEND props LABELS "${labels}")
  endif()
  if(A_ENVIRONMENT)
    string(REPLACE ";" "\\\\\\\\\\\\\\\\;" environment "${A_ENVIRONMENT}")
    list(APPEND props ENVIRONMENT "${environment}")
  endif()
  if(A_ENVIRONMENT_MODIFICATION)
    string(REPLACE ";" "\\\\\\\\\\\\\\\\;" modification "${A_ENVIRONMENT_MODIFICATION}")
    list(APPEND props ENVIRONMENT_MODIFICATION "${modification}")
  endif()
  if(A_FIXTURES)
    list(APPEND props FIXTURES_REQUIRED "${A_FIXTURES}")
  endif()
  if(A_RESOURCE_LOCK)
    string(REPLACE ";" "\\\\\\\\\\\\\\\\;" locks "${A_RESOURCE_LOCK}")
    list(APPEND props RESOURCE_LOCK "${locks}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ${props})
endfunction()

# velmar_export_udp_delay(<target>)
# For a program that links tests/kit/p2p/udpdelay.cc: its sendmsg, sendmmsg and sendto go into the
# dynamic symbol table, so that GLib's sockets call them instead of the C library's.
function(velmar_export_udp_delay target)
  target_link_options(${target} PRIVATE -Wl,--export-dynamic-symbol=sendmsg
                      -Wl,--export-dynamic-symbol=sendmmsg -Wl,--export-dynamic-symbol=sendto)
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
endfunction()
