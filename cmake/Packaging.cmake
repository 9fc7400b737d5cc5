# What `cmake --install` puts in place, and the .deb that `cpack -G DEB` makes
# of exactly that.
include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS vesmar-installer vesmar-setup vesmar-endpoint-check
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Software centres find the installer through its metainfo, whose id is the
# desktop entry's name.
install(FILES data/example.vesmar.installer.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/example.vesmar.installer.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES data/vesmar-installer.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES data/vesmar-setup.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME vesmar-setup)

# Debian wants the changelog and the manual page compressed without a timestamp.
set(manual_pages vesmar-installer.1 vesmar-setup.1 vesmar-endpoint-check.1)
foreach(source changelog ${manual_pages})
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/${source}.gz
    COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/data/${source} > ${CMAKE_BINARY_DIR}/${source}.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/data/${source})
endforeach()
list(TRANSFORM manual_pages APPEND .gz)
list(TRANSFORM manual_pages PREPEND ${CMAKE_BINARY_DIR}/)
add_custom_target(compressed_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz ${manual_pages})
install(FILES data/copyright ${CMAKE_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vesmar-installer)
install(FILES ${manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME vesmar-installer)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Every build its own version, later ones sorting after earlier ones, so that
# apt installs a rebuilt package (a new key, host or fix) over an older build
# of the same project version instead of skipping it: 1.0.0+20261223T232231Z.
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION}+${VESMAR_BUILD_STAMP})
set(CPACK_PACKAGE_VENDOR "Vesmar")
set(CPACK_PACKAGE_CONTACT "Vesmar Developers <developers@vesmar.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "graphical installer of the Vesmar kiosk application")
set(CPACK_PACKAGE_DESCRIPTION
    "Sets up the Vesmar kiosk application and its updater for the current user,\nwithout administrator rights: downloads both over HTTPS, checks them\nagainst their published SHA-256, and registers them as systemd user\nservices. vesmar-setup does the same from the command line, and reports\nwhether an installation is current.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# libcurl only recommends the CA bundle; a kiosk image made without
# recommends would fail every TLS handshake. The libraries the programs link
# are added to this by shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS ca-certificates)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
