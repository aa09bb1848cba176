# A Visual Studio game's build against the Windows release, as far as Debian has one: installs
# the build into a fresh prefix, builds tests/install/msvc with clang-cl in MSVC's mode and
# lld-link (find_package(MirqTv) must hand them mirq_tv_client-<major>.lib), in C89's and C17's C
# and in C++, with cdecl and stdcall (/Gz) as the default convention, and runs each program under
# Wine beside the client DLL. What it cannot show: that Microsoft's own cl.exe and link.exe,
# which are not here, take the headers and the import library as clang-cl and lld-link do.
# -DBUILD_DIR -DSOURCE_DIR -DWORK -DVERSION -DEMULATOR -DCLANG_CL -DLLD_LINK -DLLVM_MT -DLLVM_RC -DDLLTOOL
cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

include(${CMAKE_CURRENT_LIST_DIR}/check_support.cmake)

foreach(tool CLANG_CL LLD_LINK LLVM_MT LLVM_RC DLLTOOL)
  if(NOT ${tool})
    message(FATAL_ERROR "${tool} was not found when the build was configured: scripts/setup.sh installs "
                        "clang-tools-14, lld-14 and llvm-14")
  endif()
endforeach()

set(prefix ${WORK}/prefix)
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
run("configure the MSVC game against the package" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/msvc
    -B ${WORK}/build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/tests/install/msvc/toolchain-clang-cl.cmake -DTV_CLANG_CL=${CLANG_CL}
    -DTV_LLD_LINK=${LLD_LINK} -DTV_LLVM_MT=${LLVM_MT} -DTV_LLVM_RC=${LLVM_RC} -DTV_DLLTOOL=${DLLTOOL}
    -DTV_EXPECTED_VERSION=${VERSION})
run("build the MSVC game" ${CMAKE_COMMAND} --build ${WORK}/build)

string(REGEX MATCH "^[0-9]+" major "${VERSION}")
if(NOT EXISTS ${WORK}/build/mirq_tv_client-${major}.dll)
  message(FATAL_ERROR "the MSVC game's build did not copy mirq_tv_client-${major}.dll beside it")
endif()
foreach(program msvc_client_c17_gd msvc_client_c89_gz msvc_client_cpp_gz)
  run("the ${program} program" ${EMULATOR} ${WORK}/build/${program}.exe)
  string(STRIP "${last_output}" said)
  if(NOT said STREQUAL VERSION)
    message(FATAL_ERROR "${program} says '${said}', expected ${VERSION}\n${last_error}")
  endif()
  message(STATUS "${program}: ${said}")
endforeach()
file(REMOVE_RECURSE ${WORK})
