# The HTML reference of the public headers, made with Doxygen from docs/Doxyfile.in into
# <build>/docs/html/ as part of the build (and by `cmake --build <build> --target docs`), and
# installed with the package as share/doc/mirq-tv/reference/ (cmake/install.cmake). Without
# doxygen the build goes on without it, and the docs target says why. The test
# reference_builds_without_warnings (tests/check_reference.cmake) makes it from the same
# configuration and fails on any warning.
find_program(TV_DOXYGEN NAMES doxygen)
set(TV_DOCS_OUTPUT ${CMAKE_BINARY_DIR}/docs)
set(TV_REFERENCE_HTML ${TV_DOCS_OUTPUT}/html)
configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.in ${TV_DOCS_OUTPUT}/Doxyfile @ONLY)
if(TV_DOXYGEN)
  file(GLOB TV_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/include/mirq_tv/*.h)
  # Made afresh each time, so that no page of a declaration that has gone stays behind.
  add_custom_command(OUTPUT ${TV_REFERENCE_HTML}/index.html
                     COMMAND ${CMAKE_COMMAND} -E rm -rf ${TV_REFERENCE_HTML}
                     COMMAND ${TV_DOXYGEN} ${TV_DOCS_OUTPUT}/Doxyfile
                     DEPENDS ${TV_PUBLIC_HEADERS} ${TV_DOCS_OUTPUT}/Doxyfile
                     WORKING_DIRECTORY ${TV_DOCS_OUTPUT}
                     COMMENT "The reference of the public headers, into ${TV_REFERENCE_HTML}"
                     VERBATIM)
  add_custom_target(docs ALL DEPENDS ${TV_REFERENCE_HTML}/index.html)
else()
  message(STATUS "doxygen not found: no HTML reference of the headers (scripts/setup.sh installs it)")
  add_custom_target(docs
                    COMMAND ${CMAKE_COMMAND} -E echo
                            "doxygen is not installed (scripts/setup.sh installs it): no reference made"
                    COMMAND ${CMAKE_COMMAND} -E false
                    VERBATIM)
endif()
