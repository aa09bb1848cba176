# The product builds alone: configures and builds the source tree in a fresh folder with the
# tests and the tools off, while every package that the tests, the stand-in runtimes, the
# benchmarks and the tools use is hidden from CMake, then installs it. What comes out is the
# host and the client library, and no test equipment.
# -DSOURCE_DIR -DWORK [-DTOOLCHAIN] [-DWIN32_TARGET=ON]
cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})

include(${CMAKE_CURRENT_LIST_DIR}/check_support.cmake)

set(hidden)
foreach(package GTest GMock SDL2 benchmark PkgConfig nlohmann_json PNG SPNG libjpeg-turbo Python3)
  list(APPEND hidden -DCMAKE_DISABLE_FIND_PACKAGE_${package}=ON)
endforeach()
set(toolchain)
if(TOOLCHAIN)
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
run("configuring the product alone" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK}/build -G Ninja
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTV_BUILD_TESTS=OFF -DTV_BUILD_TOOLS=OFF -DTV_WARNINGS_AS_ERRORS=ON
    "-DCMAKE_IGNORE_PATH=/usr/src/googletest;/usr/include/stb;/usr/include/nlohmann" ${hidden} ${toolchain})
if("${last_output}${last_error}" MATCHES "GoogleTest")
  message(FATAL_ERROR "the product's configuration looked for GoogleTest:\n${last_output}")
endif()
set(ENV{CMAKE_BUILD_PARALLEL_LEVEL} 3)
run("building the product alone" ${CMAKE_COMMAND} --build ${WORK}/build)
run("installing the product alone" ${CMAKE_COMMAND} --install ${WORK}/build --prefix ${WORK}/prefix)

if(WIN32_TARGET)
  set(products bin/mirq-tv-host.exe bin/mirq_tv_client-${VERSION_MAJOR}.dll lib/libmirq_tv_client.dll.a)
else()
  set(products bin/mirq-tv-host lib/libmirq_tv_client.so)
endif()
foreach(file ${products} lib/cmake/MirqTv/MirqTvTargets.cmake share/doc/mirq-tv/LICENSE)
  if(NOT EXISTS ${WORK}/prefix/${file})
    message(FATAL_ERROR "the product alone did not install ${file}")
  endif()
endforeach()
file(GLOB_RECURSE made RELATIVE ${WORK} ${WORK}/*)
foreach(file ${made})
  get_filename_component(name ${file} NAME)
  if(name MATCHES "^(libcef\\..*|tv-(client|viewer|frame-to-png|video-client|test-helper|block-dump|bench-.*)(\\.exe)?|tv_.*tests(\\.exe)?|libg(test|mock).*)$")
    message(FATAL_ERROR "the product alone built test equipment or tools: ${file}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
