# What `cmake --install` puts in place, and the .deb that `cpack -G DEB` makes
# of exactly that.
include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS vesmar-installer vesmar-setup RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES data/vesmar-installer.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/vesmar-installer.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES data/vesmar-setup.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME vesmar-setup)

# Debian wants the changelog and the manual page compressed without a timestamp.
foreach(source changelog vesmar-installer.1 vesmar-setup.1)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/${source}.gz
    COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/data/${source} > ${CMAKE_BINARY_DIR}/${source}.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/data/${source})
endforeach()
add_custom_target(compressed_docs ALL
  DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz ${CMAKE_BINARY_DIR}/vesmar-installer.1.gz
          ${CMAKE_BINARY_DIR}/vesmar-setup.1.gz)
install(FILES data/copyright ${CMAKE_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vesmar-installer)
install(FILES ${CMAKE_BINARY_DIR}/vesmar-installer.1.gz ${CMAKE_BINARY_DIR}/vesmar-setup.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME vesmar-installer)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Vesmar")
set(CPACK_PACKAGE_CONTACT "Vesmar Developers <developers@vesmar.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "graphical installer of the Vesmar kiosk application")
set(CPACK_PACKAGE_DESCRIPTION
    "Sets up the Vesmar kiosk application and its updater for the current user,\nwithout administrator rights: downloads both over HTTPS, checks them\nagainst their published SHA-256, and registers them as systemd user\nservices. vesmar-setup does the same from the command line, and reports\nwhether an installation is current.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
