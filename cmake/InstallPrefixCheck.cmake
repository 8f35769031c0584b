# Install time: refuses a prefix that is not a folder of velmar's own.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(NOT IS_ABSOLUTE "${prefix}")
  message(FATAL_ERROR "velmar installs into an absolute folder named velmar, not \"${prefix}\"")
endif()
get_filename_component(name "${prefix}" NAME)
if(NOT name STREQUAL "velmar")
  message(FATAL_ERROR "velmar installs into a folder of its own named velmar "
                      "(~/.local/opt/velmar, or /opt/velmar system-wide), not \"${prefix}\": "
                      "the uninstaller removes that whole folder")
endif()
# The path goes into menu entries and the install record: no characters that they would need
# to escape.
if(prefix MATCHES "[\"`$\\\\%\n\r]")
  message(FATAL_ERROR "velmar cannot be installed into \"${prefix}\": quotes, backslashes, "
                      "'$', '%' and line ends are not allowed in its folder name")
endif()
if(IS_DIRECTORY "${prefix}" AND NOT EXISTS "${prefix}/bin/uninstall_velmar")
  file(GLOB present "${prefix}/*")
  if(present)
    message(FATAL_ERROR "\"${prefix}\" already holds files that are not velmar's: choose "
                        "another folder (the uninstaller removes the whole folder)")
  endif()
endif()
