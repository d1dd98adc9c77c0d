# `cmake --install <build> [--prefix P]`: the program as a Linux desktop
# program. dezizovav starts the desktop program from its own folder only, so
# both go to the same bin folder. The desktop entry's Icon and the icon files'
# name are the same (dezizovav), and its StartupWMClass is the window's class
# (GTK's program class for the program name "dezizovav"), so that launchers
# and docks tie the window to the entry. udev reads rules from
# <prefix>/lib/udev/rules.d only for the prefix /usr; under another prefix
# they are installed there all the same, to be linked or copied into
# /etc/udev/rules.d.
include(GNUInstallDirs)
set(_dz_linux ${PROJECT_SOURCE_DIR}/packaging/linux)
install(TARGETS dezizovav dezizovav-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_dz_linux}/dezizovav.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${_dz_linux}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${_dz_linux}/70-dezizovav.rules DESTINATION lib/udev/rules.d)
