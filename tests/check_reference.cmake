# Makes the reference of the public headers as the docs target does and fails on any warning of
# Doxygen's: a declaration, a parameter or a return value left undocumented, a broken command;
# and when a header's summary lacks a declaration's brief.
# Where doxygen is missing it says so and ctest counts the test as skipped.
#   cmake -DDOXYGEN=<doxygen, or empty> -DDOXYFILE=<configured Doxyfile> -DWORK=<folder> -P check_reference.cmake
if(NOT DOXYGEN)
  find_program(TV_DOXYGEN_NOW doxygen)  # installed since the build was configured
  set(DOXYGEN ${TV_DOXYGEN_NOW})
endif()
if(NOT DOXYGEN)
  message("skipped: doxygen is not installed (scripts/setup.sh installs it), so the reference is not checked")
  return()
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
# The docs target's configuration, with its output and its warnings here.
file(WRITE ${WORK}/Doxyfile "@INCLUDE = \"${DOXYFILE}\"\nOUTPUT_DIRECTORY = \"${WORK}\"\nWARN_LOGFILE = \"${WORK}/warnings.txt\"\n")
execute_process(COMMAND ${DOXYGEN} ${WORK}/Doxyfile WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(warnings "")
if(EXISTS ${WORK}/warnings.txt)
  file(READ ${WORK}/warnings.txt warnings)
endif()
if(NOT result EQUAL 0 OR warnings OR err MATCHES "warning|error")
  message(FATAL_ERROR "doxygen (exit ${result}) warns about the public headers:\n${warnings}${err}${out}")
endif()
if(NOT EXISTS ${WORK}/html/index.html)
  message(FATAL_ERROR "doxygen made no html/index.html:\n${out}${err}")
endif()
# Each header's summary gives every declaration its brief, the line beside it.
file(GLOB header_pages ${WORK}/html/*_8h.html)
if(NOT header_pages)
  message(FATAL_ERROR "doxygen made no page of a header")
endif()
foreach(page ${header_pages})
  file(READ ${page} html)
  string(REGEX MATCHALL "<tr class=\"memitem:[^\"]*\"" declarations "${html}")
  string(REGEX MATCHALL "<tr class=\"memdesc:[^\"]*\"" briefs "${html}")
  list(TRANSFORM declarations REPLACE "^<tr class=\"memitem:" "")
  list(TRANSFORM briefs REPLACE "^<tr class=\"memdesc:" "")
  list(REMOVE_ITEM declarations ${briefs})
  if(declarations)
    get_filename_component(name ${page} NAME)
    message(FATAL_ERROR "${name}: the summary gives no brief for the declarations ${declarations}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
message(STATUS "the reference is made without warnings")
