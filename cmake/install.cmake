# What an installed copy and the release package hold: the host, the C client library with its
# headers, the CMake package MirqTv (find_package(MirqTv): the targets MirqTv::client and
# MirqTv::host) and the pkg-config module mirq-tv-client, the tools that check a deploy
# (tv-client, tv-viewer, tv-frame-to-png) with their man pages on Linux, the pages a user needs
# with the headers' HTML reference, the changelog, the licence, the notes on contributing and on
# reporting a security problem, the example player page and the example game.
include(CMakePackageConfigHelpers)

set(TV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/MirqTv)
set(TV_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/mirq-tv)

# The host is in the package as an imported executable, MirqTv::host, so that a game's build
# can copy it beside the game ($<TARGET_FILE:MirqTv::host>).
set_target_properties(mirq-tv-host PROPERTIES EXPORT_NAME host)
set_target_properties(mirq_tv_client PROPERTIES EXPORT_NAME client)
install(TARGETS mirq-tv-host mirq_tv_client EXPORT MirqTvTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(TV_BUILD_TOOLS)
  # They find the client library of their own copy, wherever the copy lies.
  set_target_properties(tv-client tv-viewer tv-frame-to-png PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS tv-client tv-viewer tv-frame-to-png RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
include(${CMAKE_CURRENT_LIST_DIR}/man_pages.cmake)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/mirq_tv DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
  install(FILES ${CMAKE_BINARY_DIR}/lib/mirq_tv_client.def ${TV_CLIENT_MSVC_LIB} DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(EXPORT MirqTvTargets NAMESPACE MirqTv:: FILE MirqTvTargets.cmake DESTINATION ${TV_INSTALL_CMAKEDIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/MirqTvConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/package/MirqTvConfig.cmake INSTALL_DESTINATION ${TV_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/MirqTvConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/MirqTvConfig.cmake ${CMAKE_BINARY_DIR}/package/MirqTvConfigVersion.cmake
        DESTINATION ${TV_INSTALL_CMAKEDIR})
configure_file(${PROJECT_SOURCE_DIR}/cmake/mirq-tv-client.pc.in ${CMAKE_BINARY_DIR}/package/mirq-tv-client.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/mirq-tv-client.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The pages a user of the release needs lie side by side in the documentation folder: the
# release's README (docs/release-readme.md, installed as README.md), which leads to the others,
# the guides and contracts for integrating, deploying and running, the notes on reporting a bug
# or a security problem (CONTRIBUTING.md and SECURITY.md of the source tree's top), the
# changelog and the licence, and the pictures they show. The source tree's README and index, and the pages for
# building, testing, benchmarking and the demo, stay in the source tree. Their links are written
# for the source tree, so the installed copies get links that lead where the files are
# installed; a link to a page or folder that is not installed becomes text.
set(TV_INSTALLED_DOCS ${CMAKE_BINARY_DIR}/package/doc)
set(TV_SHIPPED_PAGES release-readme integrating deploy-windows package running log signals block-protocol
                     page-contract tools)
file(RELATIVE_PATH TV_EXAMPLES_FROM_DOCS /${TV_INSTALL_DOCDIR} /${CMAKE_INSTALL_DATADIR}/mirq-tv/examples)
file(GLOB TV_DOC_SOURCES RELATIVE ${PROJECT_SOURCE_DIR}/docs ${PROJECT_SOURCE_DIR}/docs/*.md)
set(TV_UNSHIPPED_PAGES ${TV_DOC_SOURCES})
list(TRANSFORM TV_UNSHIPPED_PAGES REPLACE "\\.md$" "")
# A link to the docs' index leads to the release's README, which is the release's index.
list(REMOVE_ITEM TV_UNSHIPPED_PAGES ${TV_SHIPPED_PAGES} README)
set(TV_SHIPPED_TOP_PAGES CONTRIBUTING SECURITY)
set(TV_SHIPPED_PICTURES)
file(REMOVE_RECURSE ${TV_INSTALLED_DOCS})
foreach(page ${TV_SHIPPED_PAGES} ${TV_SHIPPED_TOP_PAGES})
  if(page IN_LIST TV_SHIPPED_TOP_PAGES)
    set(source ${PROJECT_SOURCE_DIR}/${page}.md)
  else()
    set(source ${PROJECT_SOURCE_DIR}/docs/${page}.md)
  endif()
  file(READ ${source} text)
  # The notes from the source tree's top lie beside the pages once installed.
  string(REPLACE "](docs/" "](" text "${text}")
  string(REPLACE "](../CONTRIBUTING.md" "](CONTRIBUTING.md" text "${text}")
  string(REPLACE "](../SECURITY.md" "](SECURITY.md" text "${text}")
  string(REPLACE "](release-readme.md" "](README.md" text "${text}")
  string(REPLACE "](../CHANGELOG.md" "](CHANGELOG.md" text "${text}")
  string(REPLACE "](../LICENSE" "](LICENSE" text "${text}")
  string(REPLACE "](../examples/" "](${TV_EXAMPLES_FROM_DOCS}/" text "${text}")
  foreach(unshipped ${TV_UNSHIPPED_PAGES})
    string(REGEX REPLACE "\\[${unshipped}\\.md\\]\\(${unshipped}\\.md(#[^)]*)?\\)" "`docs/${unshipped}.md` of the source tree"
           text "${text}")
    string(REGEX REPLACE "\\[([^]]*)\\]\\(${unshipped}\\.md(#[^)]*)?\\)" "\\1 (`docs/${unshipped}.md` in the source tree)"
           text "${text}")
  endforeach()
  string(REGEX REPLACE "\\[([^]]*)\\]\\(((\\.\\./)?(runtimes|tests|scripts|bench|tools|src|client|cmake|include)/[^)]*)\\)"
         "\\1 (`\\2` in the source tree)" text "${text}")
  string(REGEX MATCHALL "\\]\\([a-z0-9-]+\\.png\\)" pictures "${text}")
  foreach(picture ${pictures})
    string(REGEX REPLACE "^\\]\\((.*)\\)$" "\\1" picture "${picture}")
    list(APPEND TV_SHIPPED_PICTURES ${PROJECT_SOURCE_DIR}/docs/${picture})
  endforeach()
  set(name ${page}.md)
  if(page STREQUAL "release-readme")
    set(name README.md)
  endif()
  file(WRITE ${TV_INSTALLED_DOCS}/${name} "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  install(FILES ${TV_INSTALLED_DOCS}/${name} DESTINATION ${TV_INSTALL_DOCDIR})
endforeach()
list(REMOVE_DUPLICATES TV_SHIPPED_PICTURES)
install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/LICENSE ${TV_SHIPPED_PICTURES}
        DESTINATION ${TV_INSTALL_DOCDIR})
# The HTML reference of the headers (cmake/docs.cmake), where doxygen made it.
if(TV_DOXYGEN)
  install(DIRECTORY ${TV_REFERENCE_HTML}/ DESTINATION ${TV_INSTALL_DOCDIR}/reference)
endif()
# The example player page and the example game, whatever they hold when the package is made.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/player ${PROJECT_SOURCE_DIR}/examples/game
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mirq-tv/examples OPTIONAL)

# The release zips: cmake --build --preset win32 --target package makes
# build/win32/mirq-tv-<version>-win32.zip, whose binaries carry no debug sections, and beside it
# mirq-tv-<version>-win32-debug.zip with their debug information (cmake/split_debug.cmake).
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME mirq-tv)
set(CPACK_PACKAGE_VENDOR MIRQ)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(WIN32)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_TV_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_TV_WINDOWS ${TV_WINDOWS})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/split_debug.cmake)
include(CPack)
