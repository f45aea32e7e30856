# What `cmake --install` puts where, in two components that are the two Debian
# packages (debian/rules installs each package from its own component):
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

configure_file(data/${KDX_APP_ID}.desktop.in ${kdx_gen}/${KDX_APP_ID}.desktop @ONLY)
configure_file(data/${KDX_APP_ID}.metainfo.xml.in ${kdx_gen}/${KDX_APP_ID}.metainfo.xml @ONLY)
# The command line's own metainfo, in its own package, names its own programs.
set(kdx_ctl_id io.github.kdxcfg.kdxctl)
configure_file(data/${kdx_ctl_id}.metainfo.xml.in ${kdx_gen}/${kdx_ctl_id}.metainfo.xml @ONLY)
configure_file(data/${KDX_APP_ID}.mime.xml.in ${kdx_gen}/${KDX_APP_ID}.xml @ONLY)
kdx_gzip(${CMAKE_CURRENT_SOURCE_DIR}/README.md ${kdx_gen}/README.md.gz)
# The users' guides beside it (README.md's links lead to docs/), each package
# its own: the developers' (code map, tests, robustness) stay in the sources.
set(kdx_guides_kdxcfg window settings text-setups ports installing)
set(kdx_guides_kdxctl kdxctl text-setups settings ports ansible installing)
file(MAKE_DIRECTORY ${kdx_gen}/docs)
foreach(guide window kdxctl settings text-setups ports ansible installing)
    kdx_gzip(${CMAKE_CURRENT_SOURCE_DIR}/docs/${guide}.md ${kdx_gen}/docs/${guide}.md.gz)
endforeach()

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
install(FILES ${kdx_gen}/${kdx_ctl_id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        COMPONENT kdxctl)
install(FILES data/kdxctl.bash-completion DESTINATION ${kdx_completions} RENAME kdxctl
        COMPONENT kdxctl)
# The JSON Schema of kdxctl --json, beside the default setup in the data folder.
install(FILES schema/kdxctl-output.schema.json DESTINATION ${CMAKE_INSTALL_DATADIR}/kdxcfg
        COMPONENT kdxctl)
# The Ansible collection and the old module name, all in kdxctl.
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

# Each package has its own documentation folder, as Debian wants; its copyright
# and changelog.Debian.gz are debian/'s, put there by debhelper.
foreach(component kdxcfg kdxctl)
    install(FILES ${kdx_gen}/README.md.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${component} COMPONENT ${component})
    foreach(guide ${kdx_guides_${component}})
        install(FILES ${kdx_gen}/docs/${guide}.md.gz
                DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${component}/docs
                COMPONENT ${component})
    endforeach()
endforeach()
get_property(kdx_packed GLOBAL PROPERTY kdx_packed_files)
add_custom_target(packed_docs ALL DEPENDS ${kdx_packed})
