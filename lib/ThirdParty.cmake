# The libraries the Qt-free folders build on: libxlsxwriter and libzip for the workbook, and on
# Windows the system's own. QM_LIBZIP names libzip for every folder that reads zips (report/ too).
if(WIN32)
  # Wide-character API throughout; the system libraries every backend (and its test) may need.
  target_compile_definitions(qm_os PUBLIC UNICODE _UNICODE NOMINMAX)
  target_link_libraries(qm_os PUBLIC ole32 oleaut32 uuid advapi32 shell32 shlwapi user32 kernel32 ntdll)
  # libxlsxwriter and libzip, built as static libraries under QM_WINDOWS_PREFIXES
  # (scripts/windows/build-xlsx-libs.sh), and zlib from mingw-w64's own folder, static as they
  # are. Looked up again when the prefixes change (other build options are another prefix).
  if(NOT "${QM_WINDOWS_PREFIXES}" STREQUAL "${QM_XLSX_LIBS_FOUND_UNDER}")
    unset(QM_XLSXWRITER_INCLUDE CACHE)
    unset(QM_XLSXWRITER_LIBRARY CACHE)
    unset(QM_LIBZIP_INCLUDE CACHE)
    unset(QM_LIBZIP_LIBRARY CACHE)
    set(QM_XLSX_LIBS_FOUND_UNDER "${QM_WINDOWS_PREFIXES}" CACHE INTERNAL "")
  endif()
  find_path(QM_XLSXWRITER_INCLUDE xlsxwriter.h REQUIRED)
  find_library(QM_XLSXWRITER_LIBRARY NAMES libxlsxwriter.a REQUIRED)
  find_path(QM_LIBZIP_INCLUDE zip.h REQUIRED)
  find_library(QM_LIBZIP_LIBRARY NAMES libzip.a REQUIRED)
  find_library(QM_ZLIB_LIBRARY NAMES libz.a REQUIRED)
  add_library(QmZlib STATIC IMPORTED)
  set_target_properties(QmZlib PROPERTIES IMPORTED_LOCATION ${QM_ZLIB_LIBRARY})
  add_library(QmXlsxwriter STATIC IMPORTED)
  set_target_properties(QmXlsxwriter PROPERTIES IMPORTED_LOCATION ${QM_XLSXWRITER_LIBRARY}
                        INTERFACE_INCLUDE_DIRECTORIES ${QM_XLSXWRITER_INCLUDE} INTERFACE_LINK_LIBRARIES QmZlib)
  # libzip's random numbers come from advapi32. GLOBAL: the Windows tests read workbooks with it.
  add_library(QmLibzip STATIC IMPORTED GLOBAL)
  set_target_properties(QmLibzip PROPERTIES IMPORTED_LOCATION ${QM_LIBZIP_LIBRARY}
                        INTERFACE_INCLUDE_DIRECTORIES ${QM_LIBZIP_INCLUDE}
                        INTERFACE_LINK_LIBRARIES "QmZlib;advapi32")
  set(QM_LIBZIP QmLibzip)
  target_link_libraries(qm_workbook PRIVATE QmXlsxwriter ${QM_LIBZIP})
else()
  find_package(PkgConfig REQUIRED)
  # GLOBAL: the export bench writes its floor with libxlsxwriter directly.
  pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET GLOBAL xlsxwriter)
  # The workbook check reads the written zip back through libzip (GLOBAL: so do the tests).
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET GLOBAL libzip)
  set(QM_LIBZIP PkgConfig::LIBZIP)
  target_link_libraries(qm_workbook PRIVATE PkgConfig::XLSXWRITER ${QM_LIBZIP})
endif()
