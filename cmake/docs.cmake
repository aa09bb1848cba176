# The HTML reference of the public headers: `cmake --build <build> --target docs` makes
# <build>/docs/html/ with Doxygen from docs/Doxyfile.in. The test reference_builds_without_warnings
# (tests/check_reference.cmake) makes it from the same configuration and fails on any warning.
find_program(TV_DOXYGEN NAMES doxygen)
set(TV_DOCS_OUTPUT ${CMAKE_BINARY_DIR}/docs)
configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.in ${TV_DOCS_OUTPUT}/Doxyfile @ONLY)
if(TV_DOXYGEN)
  add_custom_target(docs
                    COMMAND ${TV_DOXYGEN} ${TV_DOCS_OUTPUT}/Doxyfile
                    WORKING_DIRECTORY ${TV_DOCS_OUTPUT}
                    COMMENT "The reference of the public headers, into ${TV_DOCS_OUTPUT}/html"
                    VERBATIM)
else()
  add_custom_target(docs
                    COMMAND ${CMAKE_COMMAND} -E echo
                            "doxygen is not installed (scripts/setup.sh installs it): no reference made"
                    COMMAND ${CMAKE_COMMAND} -E false
                    VERBATIM)
endif()
