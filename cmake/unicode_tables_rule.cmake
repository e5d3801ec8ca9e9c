# lumora_unicode_tables(target): generates unicode_tables.inc from the Unicode Character Database
# (cmake/unicode_tables.cmake) into the current binary folder and lets `target` include it.
set(LUMORA_UNICODE_DIR /usr/share/unicode CACHE PATH "The Unicode Character Database (Debian package unicode-data)")

function(lumora_unicode_tables target)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/generated)
  set(inputs UnicodeData.txt SpecialCasing.txt PropList.txt DerivedCoreProperties.txt
    extracted/DerivedGeneralCategory.txt ReadMe.txt)
  list(TRANSFORM inputs PREPEND ${LUMORA_UNICODE_DIR}/)
  add_custom_command(OUTPUT ${generated}/unicode_tables.inc
    COMMAND ${CMAKE_COMMAND} -DUNICODE_DIR=${LUMORA_UNICODE_DIR} -DOUTPUT=${generated}/unicode_tables.inc
            -P ${PROJECT_SOURCE_DIR}/cmake/unicode_tables.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/unicode_tables.cmake ${inputs}
    COMMENT "Generating the Unicode tables"
    VERBATIM)
  add_custom_target(${target}_unicode_tables DEPENDS ${generated}/unicode_tables.inc)
  add_dependencies(${target} ${target}_unicode_tables)
  target_include_directories(${target} PRIVATE ${generated})
endfunction()
