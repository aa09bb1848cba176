# Installs the build into a fresh prefix, then builds a tiny C99 program against the installed
# copy twice, through find_package(MirqTv) and through pkg-config, and runs both (on Windows
# under Wine, with the client DLL copied beside it as an integrator would).
# -DBUILD_DIR -DSOURCE_DIR -DWORK -DVERSION -DCOMPILER [-DTOOLCHAIN -DEMULATOR]
cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(prefix ${WORK}/prefix)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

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
# Each page lands in the one folder under its own name; the docs' index, README.md in docs/,
# becomes index.md so that it leaves the README in its place.
file(GLOB sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/README.md ${SOURCE_DIR}/docs/*.md)
foreach(source ${sources})
  get_filename_component(name ${source} NAME)
  if(source STREQUAL "docs/README.md")
    set(name index.md)
  endif()
  file(STRINGS ${SOURCE_DIR}/${source} title LIMIT_COUNT 1)
  set(installed_doc ${prefix}/share/doc/mirq-tv/${name})
  if(NOT EXISTS ${installed_doc})
    message(FATAL_ERROR "${source} is not installed as share/doc/mirq-tv/${name}")
  endif()
  file(STRINGS ${installed_doc} installed_title LIMIT_COUNT 1)
  if(NOT installed_title STREQUAL title)
    message(FATAL_ERROR "share/doc/mirq-tv/${name} is not ${source}: it begins \"${installed_title}\"")
  endif()
endforeach()

set(toolchain_args)
if(TOOLCHAIN)
  set(toolchain_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
run("configure against the package" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install -B ${WORK}/cmake-build -G Ninja
    -DCMAKE_PREFIX_PATH=${prefix} -DTV_EXPECTED_VERSION=${VERSION} ${toolchain_args})
run("build against the package" ${CMAKE_COMMAND} --build ${WORK}/cmake-build)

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
if(WIN32_TARGET)
  set(exe .exe)
endif()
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
    file(COPY ${prefix}/bin/mirq_tv_client.dll DESTINATION ${WORK}/${dir})
    run("run the ${dir} program" ${EMULATOR} ${WORK}/${dir}/tiny_client.exe ${VERSION} ${suffix}${dir})
  else()
    # The pkg-config build carries no run path: the loader is told where the library is.
    set(ENV{LD_LIBRARY_PATH} ${prefix}/lib)
    run("run the ${dir} program" ${WORK}/${dir}/tiny_client ${VERSION} ${suffix}${dir})
  endif()
  message(STATUS "${dir}: ${last_output}")
endforeach()
file(REMOVE_RECURSE ${WORK})
