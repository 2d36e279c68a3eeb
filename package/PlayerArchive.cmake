# Run by cpack once it has made the players' archive, before it copies it out
# and writes its checksum. CPack's .tar.gz records the owner of the staged
# files, the user who ran cpack; it is made anew with GNU tar from the same
# files, as reproducible builds do it: entries sorted by name, owned by 0:0,
# modes 755 and 644, time stamped with SOURCE_DATE_EPOCH, and gzip without a
# name or time of its own. CPack's .zip already records no owner.
#
# For the web build it also makes the site's archive (CPACK_TIMECALC_SITE_DIR)
# beside the players' one, with its checksum: a .zip of one folder, entries in
# order of name, every time that of SOURCE_DATE_EPOCH, as CPack's own.
if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not set: package/PackageTime.cmake sets it")
endif()
cmake_path(GET CPACK_TEMPORARY_DIRECTORY PARENT_PATH staging)
cmake_path(GET CPACK_TEMPORARY_DIRECTORY FILENAME top)
foreach(archive IN LISTS CPACK_PACKAGE_FILES)
  if(NOT archive MATCHES "\\.tar\\.gz$")
    continue()
  endif()
  execute_process(COMMAND tar --create --format=gnu --sort=name --owner=0 --group=0
                          --numeric-owner --mode=u=rwX,go=rX "--mtime=@$ENV{SOURCE_DATE_EPOCH}"
                          --directory=${staging} ${top}
                  COMMAND gzip -9 --no-name
                  OUTPUT_FILE ${archive}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()

if(DEFINED CPACK_TIMECALC_SITE_DIR)
  set(folder ${staging}/site/${CPACK_TIMECALC_SITE_ARCHIVE})
  file(REMOVE_RECURSE ${staging}/site)
  file(MAKE_DIRECTORY ${folder})
  file(GLOB names RELATIVE ${CPACK_TIMECALC_SITE_DIR} ${CPACK_TIMECALC_SITE_DIR}/*)
  list(SORT names)
  set(entries)
  foreach(name IN LISTS names)
    file(COPY_FILE ${CPACK_TIMECALC_SITE_DIR}/${name} ${folder}/${name})
    list(APPEND entries ${CPACK_TIMECALC_SITE_ARCHIVE}/${name})
  endforeach()
  set(archive ${CPACK_PACKAGE_DIRECTORY}/${CPACK_TIMECALC_SITE_ARCHIVE}.zip)
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${archive} --format=zip ${entries}
                  WORKING_DIRECTORY ${staging}/site COMMAND_ERROR_IS_FATAL ANY)
  file(SHA256 ${archive} digest)
  file(WRITE ${archive}.sha256 "${digest}  ${CPACK_TIMECALC_SITE_ARCHIVE}.zip\n")
  message(STATUS "- package: ${archive} generated.")
endif()
