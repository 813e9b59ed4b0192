include(CMakePackageConfigHelpers)

set(library_dir ${CMAKE_INSTALL_LIBDIR}/KvSSOClient)
set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/KvSSOClient)
set(pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set_target_properties(KvSSOClient PROPERTIES EXPORT_NAME SSOClient)
set_target_properties(KvSSOClientValues PROPERTIES EXPORT_NAME SSOClientValues)
install(TARGETS KvSSOClient KvSSOClientValues EXPORT KvSSOClient DESTINATION ${library_dir})
install(DIRECTORY include/Kestrova TYPE INCLUDE)

# By name: the build tree's Resources also hold the tests' throwaway keys.
install(FILES ${KVSSO_LIBRARY_DIR}/Resources/WebServices.logconfig DESTINATION ${library_dir}/Resources)
if(KVSSO_KEY_FILE)
    install(FILES ${KVSSO_KEY_FILE} DESTINATION ${library_dir}/Resources RENAME KvSSOClient.keys)
endif()

install(EXPORT KvSSOClient NAMESPACE Kestrova:: FILE KvSSOClientConfig.cmake DESTINATION ${package_dir})
write_basic_package_version_file(KvSSOClientConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KvSSOClientConfigVersion.cmake DESTINATION ${package_dir})

# Relative to the file itself, so that the installed tree can be moved.
file(RELATIVE_PATH KVSSO_PC_TO_INCLUDE_DIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(cmake/KvSSOClient.pc.in KvSSOClient.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/KvSSOClient.pc DESTINATION ${pkgconfig_dir})
