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
function(tv_man_page target description)
  set(page ${TV_MAN_DIR}/${target}.1)
  # The sanitizer build's programs would report the run-time's own leaks at exit.
  add_custom_command(OUTPUT ${page}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${TV_MAN_DIR}
                     COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
                             ${TV_HELP2MAN} --no-info --version-string=${PROJECT_VERSION} --name=${description}
                             --output=${page} $<TARGET_FILE:${target}>
                     DEPENDS ${target}
                     COMMENT "Man page of ${target}"
                     VERBATIM)
  set(TV_MAN_PAGES ${TV_MAN_PAGES} ${page} PARENT_SCOPE)
endfunction()

tv_man_page(mirq-tv-host "show web video in a game: an off-screen browser that paints into a shared frame block")
if(TV_BUILD_TOOLS)
  tv_man_page(tv-client "start a TV host as a game does, ask for a video and show what the host does")
  tv_man_page(tv-viewer "show the frames of a TV host's block in a window")
  tv_man_page(tv-frame-to-png "turn a raw 960 x 540 BGRA frame into a PNG")
endif()
add_custom_target(tv_man_pages ALL DEPENDS ${TV_MAN_PAGES})
install(FILES ${TV_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
