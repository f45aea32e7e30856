# What `cmake --install` puts where, and the Debian package `cpack -G DEB` makes of it.

set(kdx_programs kdxcfg kdxcfg-demo kdxsim)
if(TARGET kdxctl)
    list(APPEND kdx_programs kdxctl)
endif()
install(TARGETS ${kdx_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES data/default.kdx DESTINATION ${CMAKE_INSTALL_DATADIR}/kdxcfg)
install(FILES data/${KDX_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/${KDX_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES data/icons/${KDX_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The PNG sizes are rendered once from the SVG by tools/render-icons.sh and kept.
foreach(size 16 22 24 32 48 64 128 256)
    install(FILES data/icons/${size}/${KDX_APP_ID}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# Every man page in man/, kdxctl's among them; Debian wants them compressed.
file(GLOB kdx_man_pages CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/man/*.1)
find_program(GZIP_PROGRAM gzip)
foreach(page ${kdx_man_pages})
    get_filename_component(name ${page} NAME)
    if(GZIP_PROGRAM)
        set(packed ${CMAKE_CURRENT_BINARY_DIR}/man/${name}.gz)
        add_custom_command(OUTPUT ${packed}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
            COMMAND ${GZIP_PROGRAM} -9 -n -c ${page} > ${packed}
            DEPENDS ${page} VERBATIM)
        list(APPEND kdx_packed_pages ${packed})
        install(FILES ${packed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    else()
        install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
endforeach()
if(GZIP_PROGRAM)
    set(kdx_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
    add_custom_command(OUTPUT ${kdx_changelog}
        COMMAND ${GZIP_PROGRAM} -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/data/changelog.Debian > ${kdx_changelog}
        DEPENDS data/changelog.Debian VERBATIM)
    install(FILES ${kdx_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
add_custom_target(packed_docs ALL DEPENDS ${kdx_packed_pages} ${kdx_changelog})

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES data/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME kdxcfg)
set(CPACK_PACKAGE_VENDOR "kdxcfg developers")
set(CPACK_PACKAGE_CONTACT "kdxcfg developers <kdxcfg@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configuration utility for the KDX 7704 card reader")
set(CPACK_PACKAGE_DESCRIPTION
    "kdxcfg reads the 80 configuration bytes out of a KDX 7704 magnetic-stripe card\n"
    "reader over a serial line, edits them in one window (options, buzzer, delay,\n"
    "prefix, interfix and postfix keys, tracks, two editing formats), keeps them in\n"
    "setup files (.KDX) and writes them back into the reader.\n"
    "\n"
    "The package also holds kdxcfg-demo, the program with a simulated reader\n"
    "attached, and kdxsim, the simulated reader on a pseudo-terminal.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PROJECT_HOMEPAGE_URL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The SVG icon engine is a plug-in: the libraries' dependencies do not show it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
include(CPack)
