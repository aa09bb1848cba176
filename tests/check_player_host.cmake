# The configure check of TV_PLAYER_HOST as a table: each value runs the check in a cmake of its
# own (script mode), which must accept it or stop with the stated reason.
#   cmake -DSOURCE_DIR=<repo> -P check_player_host.cmake
if(DEFINED TV_VALUE)
  include(${SOURCE_DIR}/cmake/player_host.cmake)
  tv_check_player_host("${TV_VALUE}")
  return()
endif()

string(REPEAT "a" 63 label63)
string(REPEAT "a" 64 label64)
# 253 and 254 characters in labels of at most 63.
set(name253 "${label63}.${label63}.${label63}.${label63}")
string(SUBSTRING "${name253}" 0 253 name253)
set(name254 "${name253}b")

# value | "ok", or a part of the message that must stop the configure
set(cases
  "player.mirq.tv|ok"
  "localhost:8443|ok"
  "a|ok"
  "a-b.c-d.e|ok"
  "127.0.0.1:1|ok"
  "x.example:65535|ok"
  "${label63}.example|ok"
  "${name253}|ok"
  "${name253}:65535|ok"
  "|is not a host name"
  "player.mirq.tv/evil|is not a host name"
  "evil.example?x=|is not a host name"
  "evil.example#|is not a host name"
  "user@evil.example|is not a host name"
  "https://a.example|is not a host name"
  "two words|is not a host name"
  "a..b|is not a host name"
  "a.example.|is not a host name"
  ".a.example|is not a host name"
  "-a.example|is not a host name"
  "a-.example|is not a host name"
  "a.example:|is not a host name"
  "a.example:-1|is not a host name"
  "a.example:80:80|is not a host name"
  "[::1]:80|is not a host name"
  "café.example|is not a host name"
  "${label64}.example|longer than 63 characters"
  "${name254}|at most 253 characters"
  "a.example:0|port must be 1 to 65535"
  "a.example:65536|port must be 1 to 65535"
  "a.example:080|port must be 1 to 65535"
  "a.example:99999999999999999999|port must be 1 to 65535")

set(failures "")
foreach(case IN LISTS cases)
  string(FIND "${case}" "|" bar REVERSE)
  string(SUBSTRING "${case}" 0 ${bar} value)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${case}" ${after} -1 expected)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} "-DTV_VALUE=${value}"
                          -P ${CMAKE_CURRENT_LIST_FILE}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expected STREQUAL "ok")
    if(NOT result EQUAL 0)
      string(APPEND failures "  '${value}': refused, should pass:\n${err}\n")
    endif()
  elseif(result EQUAL 0)
    string(APPEND failures "  '${value}': accepted, should stop with '${expected}'\n")
  else()
    # CMake wraps its messages: compare with every run of blanks and line ends as one blank.
    string(REGEX REPLACE "[ \t\r\n]+" " " flat "${err}")
    string(FIND "${flat}" "${expected}" at)
    if(at EQUAL -1)
      string(APPEND failures "  '${value}': stopped without '${expected}':\n${err}\n")
    endif()
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "the player-host check went wrong:\n${failures}")
endif()
list(LENGTH cases count)
message(STATUS "player-host check: ${count} cases as expected")
