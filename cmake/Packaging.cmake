# The Debian package, built by CPack's DEB generator (`make package`, or `cpack` in a build folder):
# the install rules of the two programs plus the desktop entry, the icon, the manual pages and the
# copyright and changelog files that Debian requires. Included last, once every target exists.

include(GNUInstallDirs)

set(VANTOREL_PACKAGE_MAINTAINER "Vantorel developers <packages@vantorel.app>"
    CACHE STRING "Maintainer of the Debian package: a name and an address")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantorel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Vantorel developers")
set(CPACK_PACKAGE_CONTACT ${VANTOREL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remote control of the desktop from a paired phone")
set(CPACK_PACKAGE_DESCRIPTION [=[
Vantorel sits in the system tray (or, where the desktop has none, in a small
window) and lets a paired phone act as a remote control for this computer:
pointer, clicks, drags and scrolling, keys and key combinations, text, media
keys, the overview and the application switcher, and the plain-text
clipboard in both directions.

The phone finds the computer by DNS-SD and connects over the local network by
WebSocket. A new phone pairs by scanning a QR code and comparing a six-digit
code; after that every message travels encrypted. On X11 input goes through
the XTEST extension; on Wayland through the desktop's remote desktop portal
or /dev/uinput. Without a graphical session it serves from a terminal.

The package also holds vantorel-phone, a command-line client that speaks the
phone's side of the protocol.]=])

# A Debian revision makes this a non-native package, whose changelog is changelog.Debian.gz.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(VANTOREL_DEBIAN_VERSION ${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VANTOREL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded as plugins, so dpkg-shlibdeps cannot see them: Qt draws the SVG tray icons through
# its SVG icon engine (in libqt6svg6 on Debian 12, in qt6-svg-plugins from Debian 13 on: the
# package that holds it on the building machine is named), and the windows through the xcb
# platform plugin of qt6-qpa-plugins, on X11 and on Wayland alike (there through Xwayland, for the
# clipboard; the Wayland plugin only where a session has no Xwayland). wl-clipboard carries the
# clipboard on KDE's Wayland; qt6-translations-l10n has Qt's own names of keys in the user's
# language, without which the menu shows no shortcut.
execute_process(COMMAND dpkg-query -S "*/qt6/plugins/iconengines/libqsvgicon.so"
    OUTPUT_VARIABLE _svg_owner ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX MATCH "^[a-z0-9.+-]+" _svg_package "${_svg_owner}")
if(NOT _svg_package)
    set(_svg_package libqt6svg6)
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, qt6-qpa-plugins")
if(NOT _svg_package STREQUAL "libqt6svg6")
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${_svg_package}")
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "avahi-daemon, wl-clipboard, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(_generated ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_generated})

# vantorel_gzip(INPUT OUTPUT): OUTPUT is INPUT compressed as Debian wants it (-9, and -n for the
# same bytes on every build). Done at configure time; editing INPUT configures again.
function(vantorel_gzip input output)
    execute_process(COMMAND gzip -9nc ${input} OUTPUT_FILE ${output} RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0)
        message(FATAL_ERROR "gzip ${input}: ${_result}")
    endif()
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
endfunction()

# The changelog's one entry is this version; its date honours SOURCE_DATE_EPOCH.
string(TIMESTAMP VANTOREL_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${_packaging}/changelog.Debian.in ${_generated}/changelog.Debian @ONLY)
vantorel_gzip(${_generated}/changelog.Debian ${_generated}/changelog.Debian.gz)
install(FILES ${_packaging}/copyright ${_generated}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME})

# The reverse-DNS id names the desktop entry and the AppStream component alike (and the
# application's own desktop file name, set in main()): software centres match them by it.
set(VANTOREL_APP_ID app.vantorel.Vantorel)
install(FILES ${_packaging}/${VANTOREL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
string(TIMESTAMP VANTOREL_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(${_packaging}/${VANTOREL_APP_ID}.metainfo.xml.in ${_generated}/${VANTOREL_APP_ID}.metainfo.xml @ONLY)
install(FILES ${_generated}/${VANTOREL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
install(FILES ${_packaging}/icons/vantorel.svg
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
# The one-colour panel icons, by name, for the desktops that colour them (GNOME, KDE Plasma); the
# program bundles the same files for when they are not installed.
install(FILES
    ${PROJECT_SOURCE_DIR}/app/desktop/icons/vantorel-symbolic.svg
    ${PROJECT_SOURCE_DIR}/app/desktop/icons/vantorel-connected-symbolic.svg
    ${PROJECT_SOURCE_DIR}/app/desktop/icons/vantorel-warning-symbolic.svg
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/symbolic/apps)

# Each program with its manual page, for the programs that this tree builds. `package_contents`
# builds just them, so that a packaging build need not build the tests.
add_custom_target(package_contents)
foreach(_program IN ITEMS vantorel vantorel-phone)
    if(TARGET ${_program})
        add_dependencies(package_contents ${_program})
        vantorel_gzip(${_packaging}/man/${_program}.1 ${_generated}/${_program}.1.gz)
        install(FILES ${_generated}/${_program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
endforeach()

include(CPack)
