# Read by cpack before it makes a package: every entry of the archive carries
# the time of the last commit (SOURCE_DATE_EPOCH, which CPack honours), unless
# SOURCE_DATE_EPOCH is set already. So every build of one commit gives the same
# archive.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_TIMECALC_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR NOT epoch)
    message(FATAL_ERROR "Packages carry the time of the last commit, and there is no git "
                        "history here: set SOURCE_DATE_EPOCH")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
