# Run by CPack on the staged package before it is zipped (CPACK_PRE_BUILD_SCRIPTS): the debug
# information of every binary moves into a file of its own, <binary>.debug, and the binary keeps
# no debug sections and no symbol table, only a link (.gnu_debuglink: the file's name and CRC)
# to it. The debug files go into a second zip, <package>-debug.zip, under the same top folder,
# so that unpacked over the release each lies beside its binary, where debuggers and addr2line
# look for it.
#
# From CPack: CPACK_TEMPORARY_INSTALL_DIRECTORY (the staged top folder), CPACK_TOPLEVEL_DIRECTORY,
# CPACK_PACKAGE_DIRECTORY, CPACK_PACKAGE_FILE_NAME; from the project: CPACK_TV_OBJCOPY (the
# target's objcopy) and CPACK_TV_WINDOWS.
cmake_policy(VERSION 3.25)
set(stage ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
set(top ${CPACK_PACKAGE_FILE_NAME})
set(debug_root ${CPACK_TOPLEVEL_DIRECTORY}/debug-information)
set(debug_stage ${debug_root}/${top})
set(debug_zip ${CPACK_PACKAGE_DIRECTORY}/${top}-debug.zip)
file(REMOVE_RECURSE ${debug_root})
file(REMOVE ${debug_zip})

if(CPACK_TV_WINDOWS)
  file(GLOB binaries ${stage}/bin/*.exe ${stage}/bin/*.dll)
else()
  file(GLOB binaries ${stage}/bin/* ${stage}/lib/*.so.*)
endif()
if(NOT binaries)
  message(FATAL_ERROR "split_debug: no binaries in ${stage}")
endif()

foreach(binary ${binaries})
  # A library's version links (libx.so.2 -> libx.so.2.0.0) point at the one real file.
  if(IS_SYMLINK ${binary} OR IS_DIRECTORY ${binary})
    continue()
  endif()
  file(RELATIVE_PATH relative ${stage} ${binary})
  set(debug ${debug_stage}/${relative}.debug)
  get_filename_component(debug_folder ${debug} DIRECTORY)
  file(MAKE_DIRECTORY ${debug_folder})
  execute_process(COMMAND ${CPACK_TV_OBJCOPY} --only-keep-debug ${binary} ${debug}
                  RESULT_VARIABLE result ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "split_debug: ${CPACK_TV_OBJCOPY} --only-keep-debug ${relative} failed: ${err}")
  endif()
  # The link is made from the debug file's own folder: it records the name alone, and the CRC
  # of the file.
  execute_process(COMMAND ${CPACK_TV_OBJCOPY} --strip-all --add-gnu-debuglink=${debug} ${binary}
                  RESULT_VARIABLE result ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "split_debug: ${CPACK_TV_OBJCOPY} --strip-all ${relative} failed: ${err}")
  endif()
endforeach()

# The licence goes with every package.
file(GLOB licence RELATIVE ${stage} ${stage}/share/doc/*/LICENSE)
foreach(file ${licence})
  get_filename_component(folder ${debug_stage}/${file} DIRECTORY)
  file(COPY ${stage}/${file} DESTINATION ${folder})
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${debug_zip} --format=zip ${top}
                WORKING_DIRECTORY ${debug_root} RESULT_VARIABLE result ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "split_debug: cannot make ${debug_zip}: ${err}")
endif()
file(REMOVE_RECURSE ${debug_root})
message(STATUS "split_debug: debug information in ${debug_zip}")
