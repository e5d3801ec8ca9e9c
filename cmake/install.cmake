# What `cmake --install` puts where: the program in bin/, its modules in lib/lumora/ (each module's
# own rule, in the platform library's folder), and the files through which the desktop lists it
# and software centres describe it. The same install below /usr is what scripts/package turns into
# a Debian package.

# A user's own install by default, so that the desktop lists the program without root rights.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND DEFINED ENV{HOME})
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local" CACHE PATH "Install prefix" FORCE)
endif()

# The day this version was released, for the software centres' release list and the package's
# change log.
set(LUMORA_RELEASE_DATE "2026-12-31")
set(LUMORA_PACKAGE_MAINTAINER "Lumora developers <desktop@lumora.app>" CACHE STRING
  "Maintainer of the Debian package, as \"Name <address>\"")

install(TARGETS lumora RUNTIME DESTINATION bin)

# The desktop entry must name the program where this install puts it, and the prefix is known
# only when the install runs (`cmake --install build --prefix <folder>`), so the entry is written
# then. Each prefix gets its own scratch file, so that installs may run side by side.
install(CODE "
  set(LUMORA_DESKTOP_TEMPLATE \"${PROJECT_SOURCE_DIR}/data/app.lumora.desktop.in\")
  set(LUMORA_DESKTOP_SCRATCH \"${CMAKE_BINARY_DIR}/data/entries\")
")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_desktop_entry.cmake)

install(FILES ${PROJECT_SOURCE_DIR}/src/ui/icon.svg DESTINATION share/icons/hicolor/scalable/apps
  RENAME app.lumora.desktop.svg)
install(FILES ${PROJECT_SOURCE_DIR}/src/ui/icon.png DESTINATION share/icons/hicolor/64x64/apps
  RENAME app.lumora.desktop.png)

# The GNOME Shell extension that tells the program the window in front on GNOME's Wayland session,
# where GNOME Shell finds it at the next login (for a user's own install, the user's extension
# folder). The program also carries it, and the KWin script, built in.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/gnome-shell/ DESTINATION share/gnome-shell/extensions)

configure_file(${PROJECT_SOURCE_DIR}/data/app.lumora.desktop.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/data/app.lumora.desktop.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/data/app.lumora.desktop.metainfo.xml DESTINATION share/metainfo)

# Manual pages are installed compressed, without a time stamp in the compressed file.
set(man_page ${CMAKE_BINARY_DIR}/data/lumora.1.gz)
add_custom_command(OUTPUT ${man_page}
  COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/data/lumora.1 > ${man_page}
  DEPENDS ${PROJECT_SOURCE_DIR}/data/lumora.1
  VERBATIM)
add_custom_target(lumora_man_page ALL DEPENDS ${man_page})
install(FILES ${man_page} DESTINATION share/man/man1)

# The Debian package's control file (without the dependencies, which scripts/package computes from
# the installed program), change log and copyright notice.
execute_process(COMMAND date -u -R -d "${LUMORA_RELEASE_DATE} 12:00"
  OUTPUT_VARIABLE LUMORA_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(SUBSTRING "${LUMORA_RELEASE_DATE}" 0 4 LUMORA_RELEASE_YEAR)
foreach(file control changelog copyright)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/${file}.in ${CMAKE_BINARY_DIR}/packaging/${file} @ONLY)
endforeach()
