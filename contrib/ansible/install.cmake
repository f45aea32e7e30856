# The Ansible collection kdxcfg.kdx7704 (its modules run kdxctl on the managed
# hosts), in the kdxctl package. It goes where ansible-core looks for
# collections by itself (COLLECTIONS_PATHS: ~/.ansible/collections and
# /usr/share/ansible/collections), so that a controller with the package uses
# kdxcfg.kdx7704.reader without any setting.
set(kdx_collection ${CMAKE_CURRENT_LIST_DIR}/ansible_collections/kdxcfg/kdx7704)
set(kdx_collections_dir ${CMAKE_INSTALL_DATADIR}/ansible/collections)
set(kdx_collection_dest ${kdx_collections_dir}/ansible_collections/kdxcfg/kdx7704)
# What Ansible reads of it; its README and docs stay in the source tree (each
# module carries its documentation, which ansible-doc shows). The modules have no
# "#!" line: Ansible starts them with the host's Python itself.
install(FILES ${kdx_collection}/galaxy.yml DESTINATION ${kdx_collection_dest} COMPONENT kdxctl)
install(FILES ${kdx_collection}/meta/runtime.yml DESTINATION ${kdx_collection_dest}/meta
        COMPONENT kdxctl)
install(FILES ${kdx_collection}/plugins/modules/reader.py
              ${kdx_collection}/plugins/modules/reader_info.py
        DESTINATION ${kdx_collection_dest}/plugins/modules COMPONENT kdxctl)
install(FILES ${kdx_collection}/plugins/module_utils/kdxctl.py
        DESTINATION ${kdx_collection_dest}/plugins/module_utils COMPONENT kdxctl)

# The module's old name, kdx_reader, in the folder of Ansible's default module
# path (DEFAULT_MODULE_PATH: ~/.ansible/plugins/modules and
# /usr/share/ansible/plugins/modules), where playbooks written for it find it:
# a relative link to the collection's module.
set(kdx_legacy_link ${CMAKE_CURRENT_BINARY_DIR}/ansible/kdx_reader.py)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/ansible)
file(CREATE_LINK
     ../../collections/ansible_collections/kdxcfg/kdx7704/plugins/modules/reader.py
     ${kdx_legacy_link} SYMBOLIC)
install(FILES ${kdx_legacy_link} DESTINATION ${CMAKE_INSTALL_DATADIR}/ansible/plugins/modules
        COMPONENT kdxctl)
