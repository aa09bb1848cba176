# Makes the release zip with CPack from the tested build, opens it, and checks what it holds:
# the host byte for byte as tested (with the release's version in its version resource), the
# client library for i686 with headers, package files and pkg-config file, the deploy notes
# and contracts, the changelog and the example player page; and no test equipment.
# -DBUILD_DIR -DSOURCE_DIR -DWORK -DVERSION -DHOST_EXE
cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(top mirq-tv-${VERSION}-win32)
set(zip ${WORK}/${top}.zip)
if(NOT result EQUAL 0 OR NOT EXISTS ${zip})
  message(FATAL_ERROR "cpack failed (${result}) or made no ${top}.zip:\n${out}\n${err}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zip} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the zip cannot be read")
endif()
string(REPLACE "\n" ";" listing "${listing}")
list(FILTER listing EXCLUDE REGEX "/$|^$")

set(expected
    bin/mirq-tv-host.exe
    bin/mirq_tv_client.dll
    lib/libmirq_tv_client.dll.a
    lib/mirq_tv_client.def
    lib/cmake/MirqTv/MirqTvConfig.cmake
    lib/cmake/MirqTv/MirqTvConfigVersion.cmake
    lib/cmake/MirqTv/MirqTvTargets.cmake
    lib/pkgconfig/mirq-tv-client.pc
    include/mirq_tv/protocol.h
    include/mirq_tv/client.h
    share/doc/mirq-tv/CHANGELOG.md
    share/doc/mirq-tv/README.md
    share/doc/mirq-tv/deploy-windows.md
    share/doc/mirq-tv/block-protocol.md
    share/doc/mirq-tv/page-contract.md
    share/doc/mirq-tv/log.md)
if(EXISTS ${SOURCE_DIR}/examples/player)
  file(GLOB_RECURSE example_files RELATIVE ${SOURCE_DIR}/examples ${SOURCE_DIR}/examples/player/*)
  if(NOT example_files)
    message(FATAL_ERROR "examples/player is empty")
  endif()
  foreach(file ${example_files})
    list(APPEND expected share/mirq-tv/examples/${file})
  endforeach()
endif()
foreach(file ${expected})
  if(NOT "${top}/${file}" IN_LIST listing)
    message(FATAL_ERROR "the zip lacks ${top}/${file}; it holds:\n${listing}")
  endif()
endforeach()
foreach(file ${listing})
  if(file MATCHES "libcef|tv-test-helper|tv_unit|tv_e2e|gtest|gmock|runtimes/")
    message(FATAL_ERROR "test equipment in the release: ${file}")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${HOST_EXE} ${WORK}/${top}/bin/mirq-tv-host.exe
                RESULT_VARIABLE different)
if(NOT result EQUAL 0 OR different)
  message(FATAL_ERROR "the zip's mirq-tv-host.exe is not the tested ${HOST_EXE}")
endif()
file(STRINGS ${HOST_EXE} version_strings ENCODING UTF-16LE REGEX "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
if(NOT "${VERSION}.0" IN_LIST version_strings)
  message(FATAL_ERROR "the version resource does not say ${VERSION}.0: ${version_strings}")
endif()
file(STRINGS ${WORK}/${top}/share/doc/mirq-tv/deploy-windows.md locale_line REGEX "en-US\\.pak")
if(NOT locale_line)
  message(FATAL_ERROR "the deploy notes do not name en-US.pak")
endif()
file(REMOVE_RECURSE ${WORK})
