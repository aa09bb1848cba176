# GoogleTest for the tests: the installed one where there is one for this target (Debian's
# libgtest-dev, natively), otherwise built here from Debian's sources (googletest), as the
# MinGW build always does: Debian has no MinGW build of it, and the installed one is for Linux.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest CONFIG QUIET)
endif()
if(GTest_FOUND)
  message(STATUS "GoogleTest: the installed one (${GTest_DIR})")
elseif(EXISTS /usr/src/googletest/CMakeLists.txt)
  message(STATUS "GoogleTest: built from /usr/src/googletest")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
else()
  message(FATAL_ERROR "The tests need GoogleTest: Debian's libgtest-dev or its sources (googletest; "
                      "scripts/setup.sh installs both), or -DTV_BUILD_TESTS=OFF for the product alone")
endif()
