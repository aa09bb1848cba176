# Fails when a source file differs from what clang-format makes of it (the repo's .clang-format).
execute_process(COMMAND git ls-files "*.cpp" "*.h" "*.c" WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE files
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(STATUS "not a git checkout: nothing to check")
  return()
endif()
string(REPLACE "\n" ";" files "${files}")
list(FILTER files EXCLUDE REGEX "^$")
execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${files} WORKING_DIRECTORY ${SOURCE_DIR}
                RESULT_VARIABLE result ERROR_VARIABLE problems)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "these files need clang-format -i:\n${problems}")
endif()
