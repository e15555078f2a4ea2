# The Debian package, built by CPack's DEB generator (scripts/package).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tiklo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tiklo developers")
set(CPACK_PACKAGE_CONTACT "Tiklo developers <tiklo@tiklo.cz>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "set the clock and start times of a race timer unit")
# Lines of the extended description stay within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
"Tiklo sets up a timer unit that race organisers use to start races at
exact times. The unit hangs on a serial port, usually through a USB-serial
adapter, and keeps its own clock and seven start times. Tiklo finds the
port, sets the unit's clock from the computer's and shows the start times
for editing; edited values are written only on request. The user interface
is in Czech, and in English for an English session.

The package holds the window (tiklo), a command-line program for scripts
and saved schedules (tiklo-cli) and a simulated unit for trying them
without the hardware (tiklo-unit).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries the programs link come from dpkg-shlibdeps. The X11 platform
# plugin ships with libqt6gui6; the Wayland one is loaded at run time, so no
# library dependency names it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own translations: its dialogs and menus in the session's language.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
