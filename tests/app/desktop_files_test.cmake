# The program as a desktop program: installs the build into a scratch prefix
# and checks that the program, qbtool, the desktop entry, the icon and the
# table files' type arrive; that desktop-file-validate accepts the entry; and
# that the type database built from the installed type maps "*.QB2" (in either
# case) to it. Run with -DBUILD_DIR=... -DWORK_DIR=... [-DVALIDATE=...] [-DUPDATE_MIME=...].
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${prefix})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${out}")
endif()

foreach(file bin/Rowlens bin/qbtool share/applications/rowlens.desktop share/mime/packages/rowlens.xml
        share/icons/hicolor/16x16/apps/rowlens.png share/icons/hicolor/48x48/apps/rowlens.png
        share/icons/hicolor/256x256/apps/rowlens.png)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

file(READ ${prefix}/share/applications/rowlens.desktop entry)
if(NOT entry MATCHES "\nExec=${prefix}/bin/Rowlens %F\n")
  message(FATAL_ERROR "the desktop entry does not start the installed program:\n${entry}")
endif()
if(NOT entry MATCHES "\nMimeType=application/x-quillbase-table;\n")
  message(FATAL_ERROR "the desktop entry does not claim the table files:\n${entry}")
endif()

set(skipped "")
if(VALIDATE)
  execute_process(COMMAND ${VALIDATE} ${prefix}/share/applications/rowlens.desktop
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
    message(FATAL_ERROR "desktop-file-validate refuses the entry:\n${out}")
  endif()
else()
  list(APPEND skipped desktop-file-validate)
endif()

if(UPDATE_MIME)
  execute_process(COMMAND ${UPDATE_MIME} ${prefix}/share/mime RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "update-mime-database refuses the type:\n${out}")
  endif()
  file(READ ${prefix}/share/mime/globs2 globs)
  if(NOT globs MATCHES "application/x-quillbase-table:\\*\\.qb2")
    message(FATAL_ERROR "the type database has no glob for table files:\n${globs}")
  endif()
  if(globs MATCHES "application/x-quillbase-table:\\*\\.qb2:cs")
    message(FATAL_ERROR "the glob must ignore case, so that .QB2 matches too")
  endif()
else()
  list(APPEND skipped update-mime-database)
endif()

if(skipped)
  # The install itself was checked; tell CTest the rest could not be.
  message("Skipped, not installed on this machine: ${skipped}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "ROWLENS_SKIPPED")
endif()
