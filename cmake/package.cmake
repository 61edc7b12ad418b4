# The Debian package: cpack -G DEB in the build folder gives
# korvex_<version>_amd64.deb, its library dependencies found by
# dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Korvex maintainers <maintainers@users.noreply.c-seed-582db482.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "multi-session terminal for Zendra transaction hosts")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Installed through DESTDIR, so that the install scripts see the real prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${CPACK_PACKAGING_INSTALL_PREFIX})
set(CPACK_STRIP_FILES TRUE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://korvex.example.org/")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Korvex opens several host sessions, by telnet, rlogin or SSH, side by side
in one window. It shows the hosts' UTS block-mode and character screens and
the forms that Zendra applications paint over the MCS channel.
.
The package also holds korvex-mcs and korvex-replay, tools for host
programmers, and zendra-sim, a host simulator for trying Korvex out.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The simulator's interpreter, and setcap for the rlogin port helper.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, libcap2-bin")
# xdg-open shows the help pages and opens files in the user's editor.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

include(GNUInstallDirs)
set(KVX_RLPORT_PATH ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/korvex/korvex-rlport)
configure_file(${CMAKE_SOURCE_DIR}/data/debian/postinst ${CMAKE_BINARY_DIR}/debian/postinst @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/postinst)

include(CPack)
