# Install time, after every file: writes the install record and the menu entries. The
# uninstaller (setup/common/InstallLayout) looks for them in the same places.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/opt/velmar")
  set(record "/etc/velmar/install.ini")
  set(applications "/usr/local/share/applications")
else()
  set(config "$ENV{XDG_CONFIG_HOME}")
  if(NOT IS_ABSOLUTE "${config}")
    set(config "$ENV{HOME}/.config")
  endif()
  set(data "$ENV{XDG_DATA_HOME}")
  if(NOT IS_ABSOLUTE "${data}")
    set(data "$ENV{HOME}/.local/share")
  endif()
  set(record "${config}/velmar/install.ini")
  set(applications "${data}/applications")
endif()
foreach(path IN ITEMS "${record}" "${applications}")
  if(path MATCHES "[\"`$\\\\%\n\r]")
    message(FATAL_ERROR "cannot write the menu entries and install record to \"${path}\"")
  endif()
endforeach()

# Modes set here, not left to the umask (see CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS): the
# record's folder is velmar's own; of the applications folder and its parents only those made
# now.
get_filename_component(record_folder "${record}" DIRECTORY)
set(made_folders "${record_folder}")
foreach(folder IN ITEMS "${record_folder}" "${applications}")
  while(NOT EXISTS "${folder}")
    list(APPEND made_folders "${folder}")
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES made_folders)
file(MAKE_DIRECTORY "${record_folder}" "${applications}")
file(CHMOD ${made_folders} PERMISSIONS
     OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
message(STATUS "Install record: ${record}")
file(WRITE "${record}"
  "[velmar]\n"
  "InstallLocation=${prefix}\n"
  "MenuEntry=${applications}/velmar.desktop\n"
  "UninstallEntry=${applications}/velmar-uninstall.desktop\n")
file(CHMOD "${record}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

message(STATUS "Menu entries: ${applications}/velmar.desktop, velmar-uninstall.desktop")
# The prefix is on no icon theme's path: the entries name the icon by its full path.
set(icon "${prefix}/share/icons/hicolor/48x48/apps/velmar.png")
file(WRITE "${applications}/velmar.desktop"
  "[Desktop Entry]\n"
  "Type=Application\n"
  "Name=墨舟\n"
  "Exec=\"${prefix}/bin/velmar\"\n"
  "Path=${prefix}/bin\n"
  "Icon=${icon}\n"
  "Terminal=false\n"
  "Categories=Network;\n")
file(WRITE "${applications}/velmar-uninstall.desktop"
  "[Desktop Entry]\n"
  "Type=Application\n"
  "Name=卸载\n"
  "Exec=\"${prefix}/bin/uninstall_velmar\"\n"
  "Icon=${icon}\n"
  "Terminal=false\n"
  "Categories=Network;\n")
file(CHMOD "${applications}/velmar.desktop" "${applications}/velmar-uninstall.desktop"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
