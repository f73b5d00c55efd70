# Installation: `cmake --install BUILD --prefix PREFIX` lays out
#   bin/deployhost
#   lib/deployment/libframework.so, lib/deployment/libdeployment.so
#   include/deployment/...                     the framework's headers
#   lib/cmake/DeployFramework/                 find_package(DeployFramework)
#   lib/pkgconfig/deployframework.pc           pkg-config deployframework
#   share/man/man1/deployhost.1, share/bash-completion/completions/deployhost
#   share/deployment/plugins/                  the example plugin directory
# Every run path is relative ($ORIGIN), so the tree works wherever it is put.
# `cpack` (in the build directory) makes a Debian package of the same.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# A private directory: the libraries are the program's and the module's own. Fixed (not
# the multiarch directory), so that the program, the .pc file and the CMake
# package find them at the same place relative to the prefix.
set(DEPLOY_INSTALL_LIBDIR "lib/deployment")

set_target_properties(deployhost PROPERTIES INSTALL_RPATH "$ORIGIN/../${DEPLOY_INSTALL_LIBDIR}")
set_target_properties(deployment PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(framework PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS deployhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(TARGETS deployment LIBRARY DESTINATION ${DEPLOY_INSTALL_LIBDIR} COMPONENT runtime)
install(TARGETS framework EXPORT DeployFrameworkTargets
  LIBRARY DESTINATION ${DEPLOY_INSTALL_LIBDIR} COMPONENT runtime)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/framework/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/deployment
  COMPONENT development FILES_MATCHING PATTERN "*.h" PATTERN "export" EXCLUDE)
install(EXPORT DeployFrameworkTargets NAMESPACE DeployFramework::
  DESTINATION lib/cmake/DeployFramework COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/DeployFrameworkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/DeployFrameworkConfig.cmake
  INSTALL_DESTINATION lib/cmake/DeployFramework)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/DeployFrameworkConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/DeployFrameworkConfig.cmake ${PROJECT_BINARY_DIR}/DeployFrameworkConfigVersion.cmake
  DESTINATION lib/cmake/DeployFramework COMPONENT development)
configure_file(${PROJECT_SOURCE_DIR}/cmake/deployframework.pc.in ${PROJECT_BINARY_DIR}/deployframework.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/deployframework.pc DESTINATION lib/pkgconfig COMPONENT development)

# The manual page is made from the program's own --help texts.
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/deployhost.1
  COMMAND ${PROJECT_SOURCE_DIR}/tools/make-manpage.sh $<TARGET_FILE:deployhost> ${PROJECT_VERSION} > ${PROJECT_BINARY_DIR}/deployhost.1
  DEPENDS deployhost ${PROJECT_SOURCE_DIR}/tools/make-manpage.sh
  COMMENT "Writing the manual page of deployhost")
add_custom_target(manpage ALL DEPENDS ${PROJECT_BINARY_DIR}/deployhost.1)
install(FILES ${PROJECT_BINARY_DIR}/deployhost.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/tools/completion/deployhost.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME deployhost COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/framework/export/iface/XMLPinfiles/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/deployment/plugins COMPONENT runtime)

set(CPACK_PACKAGE_NAME "deployment")
set(CPACK_PACKAGE_VENDOR "the deployment subsystem's developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Deployment subsystem module, its framework and the deployhost reference host")
set(CPACK_PACKAGE_CONTACT "deployment developers <deployment@localhost>")
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION "admin")
set(CPACK_STRIP_FILES ON)
include(CPack)
