# Installation: `cmake --install <build> --prefix <folder>/velmar` (default ~/.local/opt/velmar;
# /opt/velmar is the system-wide installation). Layout:
#   bin/velmar, bin/uninstall_velmar, bin/update_swap, bin/sound/tips.wav
#   Pages/, arrow_rl.cur, update                 (one folder up from the programs)
#   share/velmar/update-signing.pub              (the key that update packages must verify with)
#   share/velmar/Config/velmar.qss               (the style sheet that the client copies into an
#                                                 empty data folder at its first start)
#   share/icons/hicolor/48x48/apps/velmar.png    (the menu entries' icon, named by its full path)
# and, written by cmake/InstallRecord.cmake after every file is in place, the install record
# velmar/install.ini in $XDG_CONFIG_HOME (/etc for /opt/velmar) and the menu entries
# velmar.desktop and velmar-uninstall.desktop in $XDG_DATA_HOME/applications
# (/usr/local/share/applications for /opt/velmar).
#
# Each program's folder adds its own rule (install(TARGETS ... RUNTIME DESTINATION bin));
# setup/update installs update_swap and the `update` script (install(PROGRAMS update
# DESTINATION .)) in its CMakeLists.txt.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local/opt/velmar" CACHE PATH "Installation folder" FORCE)
endif()

# The folders that the install makes get their mode from here, not from the installing
# user's umask: one that the group can write (umask 0002, the default for users with a group
# of their own on many systems) would make the uninstaller refuse the whole installation.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(VELMAR_UPDATE_KEY "${CMAKE_BINARY_DIR}/testbed-local/certs/update-signing.pub" CACHE FILEPATH
    "Ed25519 public key (PEM) installed as share/velmar/update-signing.pub (default: the key of the testbed that scripts/run.sh starts)")

# Runs before any file is copied (install rules run in the order of the top list): a prefix
# that is not a folder of velmar's own is refused, because the uninstaller removes the whole
# prefix.
install(CODE "include(\"${CMAKE_CURRENT_LIST_DIR}/InstallPrefixCheck.cmake\")")

function(velmar_install_rules)
  install(TARGETS velmar RUNTIME DESTINATION bin)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/sound/tips.wav DESTINATION bin/sound)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/pages/ DESTINATION Pages)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/arrow_rl.cur DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/Config/velmar.qss DESTINATION share/velmar/Config)
  install(FILES ${PROJECT_SOURCE_DIR}/src/ui/Resources/velmar-48.png
          DESTINATION share/icons/hicolor/48x48/apps RENAME velmar.png)
  install(CODE "
    set(key \"${VELMAR_UPDATE_KEY}\")
    if(DEFINED ENV{VELMAR_UPDATE_KEY})
      set(key \"\$ENV{VELMAR_UPDATE_KEY}\")
    endif()
    if(EXISTS \"\${key}\")
      file(INSTALL \"\${key}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/velmar\"
           RENAME update-signing.pub)
    else()
      message(WARNING \"No update key at \${key}: update packages will be refused until \"
                      \"share/velmar/update-signing.pub is installed (set VELMAR_UPDATE_KEY).\")
    endif()")
  # Last: the record and the menu entries, once every file is in place.
  install(CODE "include(\"${PROJECT_SOURCE_DIR}/cmake/InstallRecord.cmake\")")
endfunction()
