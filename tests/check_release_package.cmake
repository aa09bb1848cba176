# Makes the release zips with CPack from the tested build, opens them, and checks what they
# hold: the host as tested but without debug sections (with the release's version in its version
# resource on Windows), the client library with headers, package files and pkg-config file, the
# tools that check a deploy, the pages a user needs with the headers' reference, the changelog,
# the licence, the example player page and the example game; no test equipment and no page of
# the source tree's own; and in the second zip the debug information of every binary, which a
# debugger or addr2line finds from the release's binary through its debug link.
# -DBUILD_DIR -DSOURCE_DIR -DWORK -DVERSION -DHOST_EXE -DOBJCOPY -DOBJDUMP -DNM -DADDR2LINE
# [-DWIN32_TARGET=ON -DEMULATOR=WINE_RUN]
cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

include(${CMAKE_CURRENT_LIST_DIR}/check_support.cmake)

run("cpack" ${CMAKE_CPACK_COMMAND} --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK})
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
if(WIN32_TARGET)
  set(top mirq-tv-${VERSION}-win32)
  set(exe .exe)
  set(binaries bin/mirq-tv-host.exe bin/mirq_tv_client-${major}.dll bin/tv-client.exe bin/tv-viewer.exe
               bin/tv-frame-to-png.exe)
  set(expected ${binaries} lib/libmirq_tv_client.dll.a lib/mirq_tv_client.def lib/mirq_tv_client-${major}.lib)
else()
  file(GLOB top RELATIVE ${WORK} ${WORK}/mirq-tv-${VERSION}-linux-*.zip)
  list(FILTER top EXCLUDE REGEX "-debug\\.zip$")
  string(REGEX REPLACE "\\.zip$" "" top "${top}")
  set(binaries bin/mirq-tv-host lib/libmirq_tv_client.so.${VERSION} bin/tv-client bin/tv-viewer
               bin/tv-frame-to-png)
  set(expected ${binaries} lib/libmirq_tv_client.so.${major} lib/libmirq_tv_client.so
               share/man/man1/mirq-tv-host.1 share/man/man1/tv-client.1)
endif()
foreach(zip ${top} ${top}-debug)
  if(NOT EXISTS ${WORK}/${zip}.zip)
    file(GLOB made RELATIVE ${WORK} ${WORK}/*.zip)
    message(FATAL_ERROR "cpack made no ${zip}.zip, only: ${made}")
  endif()
endforeach()

function(zip_listing zip variable)
  run("listing ${zip}" ${CMAKE_COMMAND} -E tar tf ${WORK}/${zip})
  string(REPLACE "\n" ";" listing "${last_output}")
  list(FILTER listing EXCLUDE REGEX "/$|^$")
  set(${variable} ${listing} PARENT_SCOPE)
endfunction()
zip_listing(${top}.zip listing)
zip_listing(${top}-debug.zip debug_listing)

list(APPEND expected
     lib/cmake/MirqTv/MirqTvConfig.cmake
     lib/cmake/MirqTv/MirqTvConfigVersion.cmake
     lib/cmake/MirqTv/MirqTvTargets.cmake
     lib/pkgconfig/mirq-tv-client.pc
     include/mirq_tv/protocol.h
     include/mirq_tv/client.h
     share/doc/mirq-tv/LICENSE
     share/doc/mirq-tv/reference/index.html
     share/doc/mirq-tv/reference/client_8h.html
     share/doc/mirq-tv/reference/protocol_8h.html)
foreach(example player game)
  if(NOT EXISTS ${SOURCE_DIR}/examples/${example})
    continue()
  endif()
  file(GLOB_RECURSE example_files RELATIVE ${SOURCE_DIR}/examples ${SOURCE_DIR}/examples/${example}/*)
  if(NOT example_files)
    message(FATAL_ERROR "examples/${example} is empty")
  endif()
  foreach(file ${example_files})
    list(APPEND expected share/mirq-tv/examples/${file})
  endforeach()
endforeach()
function(expect_in_zip zip listing)
  foreach(file ${ARGN})
    if(NOT "${top}/${file}" IN_LIST listing)
      message(FATAL_ERROR "${zip} lacks ${top}/${file}; it holds:\n${listing}")
    endif()
  endforeach()
endfunction()
expect_in_zip(${top}.zip "${listing}" ${expected})
foreach(file ${listing})
  if(file MATCHES "libcef|tv-test-helper|tv-block-dump|tv-video-client|tv-bench|tv_unit|tv_e2e|gtest|gmock|runtimes/|\\.debug$")
    message(FATAL_ERROR "not for the release: ${file}")
  endif()
endforeach()
# The debug zip: one debug file per binary, under the same top folder, and the licence.
set(debug_expected share/doc/mirq-tv/LICENSE)
foreach(binary ${binaries})
  list(APPEND debug_expected ${binary}.debug)
endforeach()
expect_in_zip(${top}-debug.zip "${debug_listing}" ${debug_expected})

# Both unpacked into one folder, as a developer reading a crash report does.
run("unpacking" ${CMAKE_COMMAND} -E tar xf ${WORK}/${top}.zip WORKING_DIRECTORY ${WORK})
run("unpacking the debug zip" ${CMAKE_COMMAND} -E tar xf ${WORK}/${top}-debug.zip WORKING_DIRECTORY ${WORK})
set(unpacked ${WORK}/${top})

# The pages a user of the release needs, and none of the source tree's own (building, testing,
# the benchmarks, the demo, the layout, its README and index): every link among them leads to
# a file in the zip, and every picture beside them is one that a page shows.
set(docs ${unpacked}/share/doc/mirq-tv)
set(user_pages README.md integrating.md deploy-windows.md package.md running.md log.md signals.md block-protocol.md
               page-contract.md tools.md CHANGELOG.md CONTRIBUTING.md SECURITY.md)
file(GLOB pages RELATIVE ${docs} ${docs}/*.md)
list(SORT pages)
list(SORT user_pages)
if(NOT pages STREQUAL user_pages)
  message(FATAL_ERROR "the zip's pages are ${pages}, not the user's ${user_pages}")
endif()
check_doc_links(${docs})
file(GLOB pictures RELATIVE ${docs} ${docs}/*.png)
foreach(picture ${pictures})
  set(shown OFF)
  foreach(page ${pages})
    file(STRINGS ${docs}/${page} lines REGEX "\\]\\(${picture}\\)")
    if(lines)
      set(shown ON)
    endif()
  endforeach()
  if(NOT shown)
    message(FATAL_ERROR "the zip holds ${picture}, which no page shows")
  endif()
endforeach()

foreach(binary ${binaries})
  run("objdump -h ${binary}" ${OBJDUMP} -h ${unpacked}/${binary})
  if(last_output MATCHES "\\.debug_")
    message(FATAL_ERROR "${binary} in the zip keeps debug sections:\n${last_output}")
  endif()
  get_filename_component(name ${binary} NAME)
  run("the debug link of ${binary}" ${OBJCOPY} --dump-section .gnu_debuglink=${WORK}/link ${unpacked}/${binary}
      ${WORK}/unused)
  file(STRINGS ${WORK}/link link LIMIT_COUNT 1)
  if(NOT link STREQUAL "${name}.debug")
    message(FATAL_ERROR "${binary} links to '${link}', not ${name}.debug")
  endif()
  run("objdump -h ${binary}.debug" ${OBJDUMP} -h ${unpacked}/${binary}.debug)
  if(NOT last_output MATCHES "\\.debug_info")
    message(FATAL_ERROR "${binary}.debug holds no debug information:\n${last_output}")
  endif()
endforeach()

# The stripped programs still load the stripped library and run, from the unpacked zip alone.
foreach(tool tv-client tv-frame-to-png)
  run("the zip's ${tool} --version" ${EMULATOR} ${unpacked}/bin/${tool}${exe} --version)
  if(NOT last_output MATCHES "^${tool} ${VERSION}")
    message(FATAL_ERROR "the zip's ${tool} says '${last_output}'")
  endif()
endforeach()

# The host is the tested one: stripped here the same way, it is the zip's byte for byte.
run("stripping the tested host" ${OBJCOPY} --strip-all ${HOST_EXE} ${WORK}/tested-host-stripped)
run("the zip's host without its link" ${OBJCOPY} --remove-section=.gnu_debuglink ${unpacked}/bin/mirq-tv-host${exe}
    ${WORK}/zip-host-unlinked)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/tested-host-stripped ${WORK}/zip-host-unlinked
                RESULT_VARIABLE different)
if(different)
  message(FATAL_ERROR "the zip's mirq-tv-host${exe} is not the tested ${HOST_EXE} without its debug sections")
endif()

# A crash report's address in the host reads as a function and a source line: addr2line, given
# the release's binary, finds the debug file beside it through the link.
run("nm" ${NM} ${unpacked}/bin/mirq-tv-host${exe}.debug)
string(REGEX MATCH "([0-9a-f]+) T _*Z[0-9]+navigate_player" symbol "${last_output}")
if(NOT symbol)
  message(FATAL_ERROR "the debug file does not name navigate_player")
endif()
run("addr2line" ${ADDR2LINE} -f -e ${unpacked}/bin/mirq-tv-host${exe} 0x${CMAKE_MATCH_1})
if(NOT last_output MATCHES "navigate_player" OR NOT last_output MATCHES "player\\.cpp:[0-9]+")
  message(FATAL_ERROR "addr2line on the release's host does not read its debug file: ${last_output}")
endif()
# The source line is named as in the repository, on every machine: no folder of the machine
# that built the release is in its binaries or their debug information.
if(NOT last_output MATCHES "\n(\\./)?src/browser/player\\.cpp:[0-9]+")
  message(FATAL_ERROR "addr2line does not name the repository's src/browser/player.cpp: ${last_output}")
endif()
set(source_pattern "${SOURCE_DIR}")
foreach(special . + * ? ^ $ | "(" ")")
  string(REPLACE "${special}" "\\${special}" source_pattern "${source_pattern}")
endforeach()
foreach(binary ${binaries})
  foreach(file ${binary} ${binary}.debug)
    file(STRINGS ${unpacked}/${file} leaked REGEX "${source_pattern}" LIMIT_COUNT 1)
    if(leaked)
      message(FATAL_ERROR "${file} names the build machine's ${SOURCE_DIR}: ${leaked}")
    endif()
  endforeach()
endforeach()

if(WIN32_TARGET)
  file(STRINGS ${HOST_EXE} version_strings ENCODING UTF-16LE REGEX "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
  if(NOT "${VERSION}.0" IN_LIST version_strings)
    message(FATAL_ERROR "the version resource does not say ${VERSION}.0: ${version_strings}")
  endif()
  # Another toolchain's import library, made from the .def file, must name the DLL that exists.
  file(STRINGS ${unpacked}/lib/mirq_tv_client.def library_line LIMIT_COUNT 1)
  if(NOT library_line STREQUAL "LIBRARY \"mirq_tv_client-${major}.dll\"")
    message(FATAL_ERROR "the .def file does not name mirq_tv_client-${major}.dll: ${library_line}")
  endif()
  foreach(import_library libmirq_tv_client.dll.a mirq_tv_client-${major}.lib)
    file(STRINGS ${unpacked}/lib/${import_library} dll_names REGEX "^mirq_tv_client.*\\.dll$")
    list(REMOVE_DUPLICATES dll_names)
    if(NOT dll_names STREQUAL "mirq_tv_client-${major}.dll")
      message(FATAL_ERROR "the import library ${import_library} names ${dll_names}, not mirq_tv_client-${major}.dll")
    endif()
  endforeach()
  file(STRINGS ${unpacked}/share/doc/mirq-tv/deploy-windows.md locale_line REGEX "en-US\\.pak")
  if(NOT locale_line)
    message(FATAL_ERROR "the deploy notes do not name en-US.pak")
  endif()
endif()
file(REMOVE_RECURSE ${WORK})
