# What `cmake --install` puts where, and the two Debian packages `cpack -G DEB`
# makes of it (tools/build-deb.sh builds them with Debian's build flags):
#   kdxcfg  the window program and its demo, with what the desktop needs;
#   kdxctl  the command line and the simulated reader, with the default setup
#           that every program starts from (kdxctl show --default reads it too),
#           so kdxcfg depends on kdxctl; also the JSON Schema of kdxctl --json
#           and the Ansible module that drives kdxctl.

# Debian wants man pages and documentation compressed, without a name or a
# time stamp in the gzip header (-n), so that two builds give the same bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)
function(kdx_gzip source packed)
    add_custom_command(OUTPUT ${packed}
        COMMAND ${GZIP_PROGRAM} -9 -n -c ${source} > ${packed}
        DEPENDS ${source} VERBATIM)
    set_property(GLOBAL APPEND PROPERTY kdx_packed_files ${packed})
endfunction()
set(kdx_gen ${CMAKE_CURRENT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${kdx_gen}/man)

# The licence is written once, in LICENSE; the copyright file in the machine-
# readable format carries its holder and its text.
file(READ LICENSE kdx_licence)
if(NOT kdx_licence MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
    message(FATAL_ERROR "LICENSE: no 'Copyright (c) ...' line followed by the licence text")
endif()
set(KDX_COPYRIGHT "${CMAKE_MATCH_1}")
string(REPLACE "\n\n" "\n.\n" KDX_LICENSE_BODY "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " KDX_LICENSE_BODY " ${KDX_LICENSE_BODY}")
configure_file(data/copyright.in ${kdx_gen}/copyright @ONLY)
configure_file(data/changelog.Debian.in ${kdx_gen}/changelog.Debian @ONLY)
configure_file(data/${KDX_APP_ID}.desktop.in ${kdx_gen}/${KDX_APP_ID}.desktop @ONLY)
configure_file(data/${KDX_APP_ID}.metainfo.xml.in ${kdx_gen}/${KDX_APP_ID}.metainfo.xml @ONLY)
configure_file(data/${KDX_APP_ID}.mime.xml.in ${kdx_gen}/${KDX_APP_ID}.xml @ONLY)
kdx_gzip(${kdx_gen}/changelog.Debian ${kdx_gen}/changelog.Debian.gz)
kdx_gzip(${CMAKE_CURRENT_SOURCE_DIR}/README.md ${kdx_gen}/README.md.gz)

# Where Debian's bash-completion loads completions from on demand, relative to
# the data folder so that an installation elsewhere keeps its own.
set(kdx_completions ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
find_program(PKG_CONFIG_PROGRAM pkg-config)
if(PKG_CONFIG_PROGRAM)
    execute_process(COMMAND ${PKG_CONFIG_PROGRAM} --define-variable=datadir=/KDXDATADIR
                            --variable=completionsdir bash-completion
        OUTPUT_VARIABLE kdx_pc_completions OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE kdx_pc_status ERROR_QUIET)
    if(kdx_pc_status EQUAL 0 AND kdx_pc_completions MATCHES "^/KDXDATADIR/(.+)$")
        set(kdx_completions ${CMAKE_INSTALL_DATADIR}/${CMAKE_MATCH_1})
    endif()
endif()

# The window program's package.
install(TARGETS kdxcfg kdxcfg-demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT kdxcfg)
install(FILES ${kdx_gen}/${KDX_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT kdxcfg)
install(FILES ${kdx_gen}/${KDX_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        COMPONENT kdxcfg)
install(FILES ${kdx_gen}/${KDX_APP_ID}.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        COMPONENT kdxcfg)
install(FILES data/icons/${KDX_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT kdxcfg)
# The PNG sizes are rendered once from the SVG by tools/render-icons.sh and kept.
foreach(size 16 22 24 32 48 64 128 256)
    install(FILES data/icons/${size}/${KDX_APP_ID}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            COMPONENT kdxcfg)
endforeach()

# The command line's package.
install(TARGETS kdxctl kdxsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT kdxctl)
install(FILES data/default.kdx DESTINATION ${CMAKE_INSTALL_DATADIR}/kdxcfg COMPONENT kdxctl)
install(FILES data/kdxctl.bash-completion DESTINATION ${kdx_completions} RENAME kdxctl
        COMPONENT kdxctl)
# The JSON Schema of kdxctl --json, beside the default setup in the data folder.
install(FILES schema/kdxctl-output.schema.json DESTINATION ${CMAKE_INSTALL_DATADIR}/kdxcfg
        COMPONENT kdxctl)
include(${CMAKE_CURRENT_LIST_DIR}/contrib/ansible/install.cmake)

# Each man page goes with its program.
set(kdx_ctl_pages kdxctl.1 kdxsim.1)
file(GLOB kdx_man_pages CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/man/*.1)
foreach(page ${kdx_man_pages})
    get_filename_component(name ${page} NAME)
    kdx_gzip(${page} ${kdx_gen}/man/${name}.gz)
    set(component kdxcfg)
    if(name IN_LIST kdx_ctl_pages)
        set(component kdxctl)
    endif()
    install(FILES ${kdx_gen}/man/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT ${component})
endforeach()

# Each package has its own documentation folder, as Debian wants.
foreach(component kdxcfg kdxctl)
    install(FILES ${kdx_gen}/README.md.gz ${kdx_gen}/copyright ${kdx_gen}/changelog.Debian.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${component} COMPONENT ${component})
endforeach()
get_property(kdx_packed GLOBAL PROPERTY kdx_packed_files)
add_custom_target(packed_docs ALL DEPENDS ${kdx_packed})

set(CPACK_PACKAGE_NAME kdxcfg)
set(CPACK_PACKAGE_VENDOR "${KDX_CONTACT_NAME}")
set(CPACK_PACKAGE_CONTACT "${KDX_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description below starts with its own summary line; the
# project's one summary is not put in front of them.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Programs are stripped as dh_strip strips them (tools/cpack-strip.cmake).
set(CPACK_STRIP_FILES OFF)
set(CPACK_KDX_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/tools/cpack-strip.cmake)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL kdxcfg kdxctl)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PROJECT_HOMEPAGE_URL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(kdx_deb_version ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})

set(CPACK_DEBIAN_KDXCFG_PACKAGE_NAME kdxcfg)
# The SVG icon engine is a plug-in: the libraries' dependencies do not show it.
# kdxctl brings the default setup the window starts from.
set(CPACK_DEBIAN_KDXCFG_PACKAGE_DEPENDS "libqt6svg6, kdxctl (= ${kdx_deb_version})")
set(CPACK_DEBIAN_KDXCFG_DESCRIPTION
    "configuration utility for the KDX 7704 card reader\n"
    "kdxcfg reads the 80 configuration bytes out of a KDX 7704 magnetic-stripe card\n"
    "reader over a serial line, edits them in one window (options, buzzer, delay,\n"
    "prefix, interfix and postfix keys, tracks, two editing formats), keeps them in\n"
    "setup files (.KDX) and writes them back into the reader.\n"
    "\n"
    "This package holds the window program kdxcfg, with a desktop entry that opens\n"
    "setup files from the file manager, and kdxcfg-demo, the same program with a\n"
    "simulated reader attached. The command-line program kdxctl and the simulated\n"
    "reader kdxsim are in the package kdxctl.")

set(CPACK_DEBIAN_KDXCTL_PACKAGE_NAME kdxctl)
set(CPACK_DEBIAN_KDXCTL_PACKAGE_SOURCE kdxcfg)
# The Ansible module is of use only where Ansible runs; a till that Ansible
# drives needs kdxctl and python3 alone, which Ansible requires already.
set(CPACK_DEBIAN_KDXCTL_PACKAGE_SUGGESTS ansible-core)
set(CPACK_DEBIAN_KDXCTL_DESCRIPTION
    "command-line setup of KDX 7704 card readers\n"
    "kdxctl reads, writes, verifies and compares the 80 configuration bytes of\n"
    "KDX 7704 magnetic-stripe card readers over serial lines, many readers at once,\n"
    "without a window or a display: for scripts, configuration management and\n"
    "headless point-of-sale tills. Its port doctor tells why a serial port does not\n"
    "work. It needs Qt's core and serial port libraries only.\n"
    "\n"
    "This package also holds kdxsim, a simulated reader on a pseudo-terminal, the\n"
    "default setup, a bash completion for kdxctl, the JSON Schema of its --json\n"
    "output, and kdx_reader, an Ansible module that keeps the readers of many\n"
    "hosts as a setup says. The window program kdxcfg and kdxcfg-demo are in the\n"
    "package kdxcfg.")
foreach(component KDXCFG KDXCTL)
    string(REPLACE ";" "" CPACK_DEBIAN_${component}_DESCRIPTION
                   "${CPACK_DEBIAN_${component}_DESCRIPTION}")
endforeach()
include(CPack)
