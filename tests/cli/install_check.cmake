# Installs the build under a fresh prefix and checks that every file a user or a packager needs
# is there: the programs, the manual page (with a section for every subcommand), and for the
# desktop program its .desktop entry, icon and artwork.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DWITH_UI=ON|OFF -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed with ${result}")
endif()
set(expected bin/starloom-cli share/man/man1/starloom-cli.1)
if(WITH_UI)
    list(APPEND expected bin/starloom share/applications/starloom.desktop
         share/icons/hicolor/64x64/apps/starloom.png share/starloom/artwork/skin.jpg)
endif()
foreach(f IN LISTS expected)
    if(NOT EXISTS "${PREFIX}/${f}")
        message(FATAL_ERROR "the installation under ${PREFIX} lacks ${f}")
    endif()
endforeach()
file(READ "${PREFIX}/share/man/man1/starloom-cli.1" page)
foreach(section ".TH STARLOOM-CLI 1" ".SH EXIT STATUS" ".SS stack" ".SS add\\-images" ".SS update"
        ".SS export" ".SS set" "\\-\\-json")
    string(FIND "${page}" "${section}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the manual page lacks \"${section}\"")
    endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
