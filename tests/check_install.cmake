# Installs the build into a fresh prefix, then builds a tiny C99 program against the installed
# copy twice, through find_package(MirqTv) (which also copies the host, MirqTv::host, beside it)
# and through pkg-config, and runs both (on Windows under Wine, with the client DLL beside it as
# an integrator puts it). The installed tools run from the prefix as they are, and their man
# pages and the licence are there.
# -DBUILD_DIR -DSOURCE_DIR -DWORK -DVERSION -DCOMPILER -DMAN_PAGES=ON|OFF [-DTOOLCHAIN -DEMULATOR]
cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(prefix ${WORK}/prefix)

include(${CMAKE_CURRENT_LIST_DIR}/check_support.cmake)

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(header mirq_tv/protocol.h mirq_tv/client.h mirq_tv/linux_mutex.h)
  if(NOT EXISTS ${prefix}/include/${header})
    message(FATAL_ERROR "not installed: include/${header}")
  endif()
endforeach()
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/include/*)
foreach(file ${installed})
  file(STRINGS ${prefix}/${file} private REGEX "include \"(host|platform|browser|diag)/")
  if(private)
    message(FATAL_ERROR "${file} includes the host's own sources: ${private}")
  endif()
endforeach()

if(WIN32_TARGET)
  set(exe .exe)
endif()
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
if(NOT EXISTS ${prefix}/share/doc/mirq-tv/LICENSE)
  message(FATAL_ERROR "not installed: share/doc/mirq-tv/LICENSE")
endif()
# The tools run from the prefix alone: no LD_LIBRARY_PATH, nothing of the build tree.
foreach(tool tv-client tv-viewer tv-frame-to-png)
  if(WIN32_TARGET)
    run("${tool} --version" ${EMULATOR} ${prefix}/bin/${tool}${exe} --version)
  else()
    run("${tool} --version" ${prefix}/bin/${tool} --version)
  endif()
  if(NOT last_output MATCHES "^${tool} ${VERSION}")
    message(FATAL_ERROR "the installed ${tool} says '${last_output}'")
  endif()
endforeach()
set(man_programs tv-client tv-viewer tv-frame-to-png mirq-tv-host)
file(GLOB man_pages RELATIVE ${prefix}/share/man/man1 ${prefix}/share/man/man1/*)
if(MAN_PAGES)
  foreach(program ${man_programs})
    set(page ${prefix}/share/man/man1/${program}.1)
    if(NOT EXISTS ${page})
      message(FATAL_ERROR "no man page share/man/man1/${program}.1; there are: ${man_pages}")
    endif()
    # help2man's page: the program's name and version, and the options of its --help.
    string(TOUPPER "${program}" upper)
    file(READ ${page} text)
    if(NOT text MATCHES "\\.TH ${upper} \"1\"[^\n]*${VERSION}" OR NOT text MATCHES "\\\\-\\\\-(mapping|help)")
      message(FATAL_ERROR "share/man/man1/${program}.1 is not the page of ${program} ${VERSION}:\n${text}")
    endif()
  endforeach()
elseif(man_pages)
  message(FATAL_ERROR "man pages installed where none are made: ${man_pages}")
endif()

# Every relative link of the installed documentation leads to an installed file.
file(GLOB docs ${prefix}/share/doc/mirq-tv/*.md)
foreach(doc ${docs})
  file(READ ${doc} text)
  # Brackets would hold a CMake list together: the links are marked without them.
  string(REPLACE "](" "<link>(" text "${text}")
  string(REPLACE "[" "" text "${text}")
  string(REPLACE "]" "" text "${text}")
  string(REPLACE ";" "" text "${text}")
  string(REGEX MATCHALL "<link>\\([^)# ]+" links "${text}")
  get_filename_component(folder ${doc} DIRECTORY)
  foreach(link ${links})
    string(SUBSTRING "${link}" 7 -1 target)
    if(target MATCHES "^[a-z]+:")
      continue()
    endif()
    if(NOT EXISTS ${folder}/${target})
      message(FATAL_ERROR "${doc} links to ${target}, which is not installed")
    endif()
  endforeach()
endforeach()

set(toolchain_args)
if(TOOLCHAIN)
  set(toolchain_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
run("configure against the package" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install -B ${WORK}/cmake-build -G Ninja
    -DCMAKE_PREFIX_PATH=${prefix} -DTV_EXPECTED_VERSION=${VERSION} ${toolchain_args})
run("build against the package" ${CMAKE_COMMAND} --build ${WORK}/cmake-build)
# What the game's build copied beside the game: the host of the package, byte for byte, and on
# Windows the client library.
set(beside mirq-tv-host${exe})
if(WIN32_TARGET)
  list(APPEND beside mirq_tv_client-${major}.dll)
endif()
foreach(file ${beside})
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${prefix}/bin/${file} ${WORK}/cmake-build/${file}
                  RESULT_VARIABLE different)
  if(different)
    message(FATAL_ERROR "the game's build did not copy the package's ${file} beside the game")
  endif()
endforeach()

# pkg-config, with the compiler alone; the .pc file finds its prefix from where it lies.
file(MAKE_DIRECTORY ${WORK}/pc-build)
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/lib/pkgconfig)
run("pkg-config" pkg-config --modversion mirq-tv-client)
string(STRIP "${last_output}" pc_version)
if(NOT pc_version STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config says version ${pc_version}, expected ${VERSION}")
endif()
run("pkg-config" pkg-config --cflags --libs mirq-tv-client)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run("build with pkg-config" ${COMPILER} -std=c99 -Wall -Wextra -Wpedantic -Werror ${SOURCE_DIR}/tests/install/tiny_client.c
    ${flags} -o ${WORK}/pc-build/tiny_client${exe})

# A project whose default calling convention is stdcall (MSVC's /Gz; here MinGW's -mrtd) must
# still call the library right: every declaration names its convention.
if(WIN32_TARGET)
  file(MAKE_DIRECTORY ${WORK}/rtd-build)
  run("build with -mrtd" ${COMPILER} -std=c99 -mrtd -Wall -Wextra -Wpedantic -Werror
      ${SOURCE_DIR}/tests/install/tiny_client.c ${flags} -o ${WORK}/rtd-build/tiny_client${exe})
  set(rtd_build rtd-build)
endif()

# The headers' layout checks take another road in C11 and in C++: both must hold as well.
foreach(language_standard "c;-std=c11" "c++;-std=c++11")
  list(GET language_standard 0 language)
  list(GET language_standard 1 standard)
  run("the headers as ${language} ${standard}" ${COMPILER} -x ${language} ${standard} -Wall -Wextra -Wpedantic -Werror
      -fsyntax-only ${flags} ${SOURCE_DIR}/tests/install/tiny_client.c)
endforeach()

string(RANDOM LENGTH 8 ALPHABET 0123456789 suffix)
foreach(dir cmake-build pc-build ${rtd_build})
  if(WIN32_TARGET)
    file(COPY ${prefix}/bin/mirq_tv_client-${major}.dll DESTINATION ${WORK}/${dir})
    run("run the ${dir} program" ${EMULATOR} ${WORK}/${dir}/tiny_client.exe ${VERSION} ${suffix}${dir})
  else()
    # The pkg-config build carries no run path: the loader is told where the library is.
    set(ENV{LD_LIBRARY_PATH} ${prefix}/lib)
    run("run the ${dir} program" ${WORK}/${dir}/tiny_client ${VERSION} ${suffix}${dir})
  endif()
  message(STATUS "${dir}: ${last_output}")
endforeach()
file(REMOVE_RECURSE ${WORK})
