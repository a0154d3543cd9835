# The install tree (`cmake --install build [--prefix DIR]`) and the Debian
# package (`cpack -G DEB` in the build folder).
include(GNUInstallDirs)

# The desktop id, under the website's domain reversed (a hyphen cannot stand in
# an id, so it becomes an underscore). The desktop entry, the icon and the
# metainfo carry it; the program tells the window system the same.
set(SEBOM_APP_ID "example.sebom_photo_frame.PhotoFrame")
# The folder under share/ that marks an installed copy; the program looks for
# it beside its bin folder (src/shell/settings_location.h names it too).
set(SEBOM_DATA_FOLDER "sebom-photo-frame")
set(SEBOM_PACKAGE_NAME "sebom-photo-frame")
set(SEBOM_ICON_SIZES 16 24 32 48 64 128 256 512)
target_compile_definitions(sebom_photo_frame PRIVATE SEBOM_APP_ID="${SEBOM_APP_ID}")

# PNG icons for the menus and docks that do not draw SVG, made from ours.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(icon_svg ${CMAKE_CURRENT_SOURCE_DIR}/dist/icon.svg)
set(icon_pngs)
foreach(size IN LISTS SEBOM_ICON_SIZES)
  set(png ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}/${SEBOM_APP_ID}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}
    COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${icon_svg}
    DEPENDS ${icon_svg} VERBATIM)
  list(APPEND icon_pngs ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(sebom_icons ALL DEPENDS ${icon_pngs})
# Whatever builds the program (scripts/run builds only it) leaves a tree that installs.
add_dependencies(sebom_photo_frame sebom_icons)

install(TARGETS sebom_photo_frame RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Helper programs that only the frame starts go to
# ${CMAKE_INSTALL_LIBEXECDIR}/${SEBOM_DATA_FOLDER}/, where it looks for them
# from its bin folder (../libexec/sebom-photo-frame/).
install(TARGETS sebom_photo_decoder sebom_folder_dialog RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/${SEBOM_DATA_FOLDER})
install(FILES dist/${SEBOM_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES dist/${SEBOM_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${SEBOM_APP_ID}.svg)
install(FILES dist/sebom_photo_frame.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES dist/installed DESTINATION ${CMAKE_INSTALL_DATADIR}/${SEBOM_DATA_FOLDER})

# Debian package. Dependencies: what dpkg-shlibdeps finds for the binaries,
# plus the Korean font the clock and the boxes are drawn in.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${SEBOM_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# A package is built on the Debian release it is for, against that release's
# libraries, and installs only there (Debian 13's names its libraries anew,
# libqt6core6t64, and needs a newer libc): its version names the release, so
# that the two cannot be mistaken, 1.1~deb12 and 1.1~deb13, the one for 13
# the newer, as an upgrade from 12 to 13 wants. The release is the one built
# against: the cross build's root file system's, or this machine's.
file(STRINGS "${CMAKE_SYSROOT}/etc/os-release" sebom_release_id REGEX "^(ID|VERSION_ID)=")
if(sebom_release_id MATCHES "ID=debian" AND sebom_release_id MATCHES "VERSION_ID=\"?([0-9]+)")
  set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}~deb${CMAKE_MATCH_1}")
else()
  set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}")
endif()
set(CPACK_PACKAGE_VENDOR "Tavrelo")
set(CPACK_PACKAGE_CONTACT "Tavrelo <packages@sebom-photo-frame.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop photo frame that shows a folder as a slideshow")
# Debian wants the lines of the long description no longer than 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "One small black window that shows the photos of one folder as a slideshow,"
  "with a soft fade between them. It can stay on top, turn translucent, lose"
  "its frame and show a clock; everything is reached through single keys, the"
  "mouse and three menus. JPEG, PNG, BMP and WebP photos are shown; damaged"
  "files are skipped.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://sebom-photo-frame.example")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Debian keeps the copyright and changelog in the package's doc folder and
# wants manual pages and changelogs compressed; the install tree stays plain.
set(CPACK_SEBOM_DEBIAN_DIR ${CMAKE_CURRENT_SOURCE_DIR}/dist/debian)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/dist/debian/finish_tree.cmake)
include(CPack)
