# Man pages of the host and the tools, made at build time from their own --help by Debian's
# help2man (scripts/setup.sh installs it), so that the page never says other than the program.
# Linux builds only: the Windows programs' readers have no man, and running them here would
# take a Wine session at build time. Installed under share/man/man1.
if(WIN32)
  return()
endif()
find_program(TV_HELP2MAN help2man)
if(NOT TV_HELP2MAN)
  message(STATUS "help2man not found: no man pages (scripts/setup.sh installs it)")
  return()
endif()

set(TV_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(TV_MAN_PAGES)
# tv_man_page(target description [include]): the include file adds sections to the page
# (help2man's --include).
function(tv_man_page target description)
  set(page ${TV_MAN_DIR}/${target}.1)
  set(include_options)
  if(ARGC GREATER 2)
    set(include_options --include=${ARGV2})
  endif()
  # The sanitizer build's programs would report the run-time's own leaks at exit.
  add_custom_command(OUTPUT ${page}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${TV_MAN_DIR}
                     COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
                             ${TV_HELP2MAN} --no-info --version-string=${PROJECT_VERSION} --name=${description}
                             ${include_options} --output=${page} $<TARGET_FILE:${target}>
                     DEPENDS ${target} ${ARGV2}
                     COMMENT "Man page of ${target}"
                     VERBATIM)
  set(TV_MAN_PAGES ${TV_MAN_PAGES} ${page} PARENT_SCOPE)
endfunction()

# The host's page: its SYNOPSIS from the usage lines of --help, which help2man reads, and an
# EXIT STATUS section with every exit code of mirq_tv/protocol.h, in the header's words.
set(TV_HOST_EXIT_STATUS ${TV_MAN_DIR}/mirq-tv-host.exit-status.h2m)
add_custom_command(OUTPUT ${TV_HOST_EXIT_STATUS}
                   COMMAND ${CMAKE_COMMAND} -DPROTOCOL=${PROJECT_SOURCE_DIR}/include/mirq_tv/protocol.h
                           -DOUTPUT=${TV_HOST_EXIT_STATUS} -P ${CMAKE_CURRENT_LIST_DIR}/man_exit_status.cmake
                   DEPENDS ${PROJECT_SOURCE_DIR}/include/mirq_tv/protocol.h ${CMAKE_CURRENT_LIST_DIR}/man_exit_status.cmake
                   COMMENT "The exit codes for the host's man page"
                   VERBATIM)
tv_man_page(mirq-tv-host "show web video in a game: an off-screen browser that paints into a shared frame block"
            ${TV_HOST_EXIT_STATUS})
if(TV_BUILD_TOOLS)
  tv_man_page(tv-client "start a TV host as a game does, ask for a video and show what the host does")
  tv_man_page(tv-viewer "show the frames of a TV host's block in a window")
  tv_man_page(tv-frame-to-png "turn a raw 960 x 540 BGRA frame into a PNG")
endif()
add_custom_target(tv_man_pages ALL DEPENDS ${TV_MAN_PAGES})
install(FILES ${TV_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
