# Run by cpack after it has made the players' archive: makes the archive anew
# from the same staged files with package/make-archive.py, time-stamped with
# the last commit (or SOURCE_DATE_EPOCH, when it is set), so that every build
# of one commit gives the same bytes. cpack then copies it out and writes its
# checksum beside it.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  execute_process(COMMAND git -C "${CPACK_TIMECALC_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR NOT epoch)
    message(FATAL_ERROR "Packages carry the time of the last commit, and there is no git "
                        "history here: set SOURCE_DATE_EPOCH")
  endif()
endif()
find_program(python NAMES python3 python REQUIRED)

foreach(archive IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND "${python}" "${CMAKE_CURRENT_LIST_DIR}/make-archive.py"
                          "${CPACK_TEMPORARY_DIRECTORY}" "${CPACK_PACKAGE_FILE_NAME}"
                          "${archive}" "${epoch}"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
