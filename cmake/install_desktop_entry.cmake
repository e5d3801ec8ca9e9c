# Run by `cmake --install`: writes the desktop entry for the prefix of this very install and
# installs it. An install under /usr is the system's own, and its entry names the program as it is
# found on the PATH, as Debian's desktop entries do; any other install names the program by its
# full path, in double quotes with the Exec key's escapes.
#
# Set before: LUMORA_DESKTOP_TEMPLATE (the entry with @LUMORA_EXEC@) and LUMORA_DESKTOP_SCRATCH (a
# folder of the build for the written entries).

get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
if(prefix STREQUAL "/usr")
  set(LUMORA_EXEC "lumora")
else()
  set(program "${prefix}/bin/lumora")
  if(program MATCHES "[\r\n]")
    message(FATAL_ERROR "A desktop entry cannot name a program whose path holds a line break: ${program}")
  endif()
  # Inside the quotes a backslash escapes the quote, the backtick, the dollar sign and itself; the
  # value then escapes each backslash once more, and a percent sign is doubled so that it does not
  # start a field code.
  string(REPLACE "\\" "\\\\\\\\" program "${program}")
  foreach(special "\"" "`" "$")
    string(REPLACE "${special}" "\\\\${special}" program "${program}")
  endforeach()
  string(REPLACE "%" "%%" program "${program}")
  set(LUMORA_EXEC "\"${program}\"")
endif()

string(MD5 key "$ENV{DESTDIR}|${prefix}")
set(entry "${LUMORA_DESKTOP_SCRATCH}/${key}/app.lumora.desktop.desktop")
configure_file("${LUMORA_DESKTOP_TEMPLATE}" "${entry}" @ONLY)
file(INSTALL DESTINATION "${prefix}/share/applications" TYPE FILE FILES "${entry}")
