# Quillmark — the Debian package (cpack -G DEB; scripts/package.sh), installed under /usr.
include(GNUInstallDirs)

# Debian wants the changelog and the copyright in the package's documentation folder and a
# manual page, the changelog and the page compressed reproducibly (gzip -9n).
set(QM_GZIPPED)
foreach(name IN ITEMS changelog quillmark.1 quillmark-export.1)
  set(gz ${CMAKE_BINARY_DIR}/packaging/${name}.gz)
  add_custom_command(
    OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND sh -c "gzip -9n < '${PROJECT_SOURCE_DIR}/packaging/${name}' > '${gz}'"
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/${name}
    VERBATIM)
  list(APPEND QM_GZIPPED ${gz})
endforeach()
add_custom_target(qm_packaging_files ALL DEPENDS ${QM_GZIPPED})
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillmark)
install(FILES ${CMAKE_BINARY_DIR}/packaging/quillmark.1.gz ${CMAKE_BINARY_DIR}/packaging/quillmark-export.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quillmark developers")
set(CPACK_PACKAGE_CONTACT "Quillmark developers <dev@quillmark.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "folder tree listed as an indented grid, handed to a spreadsheet")
# The install rules compute the fontconfig link from the prefix: install with DESTDIR, prefix /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME "quillmark_${PROJECT_VERSION}_amd64.deb")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The summary above is the synopsis line; this is the long description below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quillmark (クイルマーク) lists the folders and files below a chosen folder as an
indented tree in a grid, one column per depth, optionally with time stamps and
sizes, and hands the grid to a spreadsheet program as a new workbook.")
# Libraries from the binary, with their version floors (dpkg-shlibdeps), plus the font its
# windows ask for by name.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-ipafont-gothic")
# Qt's Wayland plugin lets the window run natively in a Wayland session (else through XWayland).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libreoffice-calc, xdg-utils, qt6-wayland")
# The desktop database and the icon cache are refreshed by the triggers of desktop-file-utils
# and hicolor-icon-theme; software centres read the metainfo file itself; the font alias adds
# no font files, so no font cache needs rebuilding. No maintainer scripts.
include(CPack)
