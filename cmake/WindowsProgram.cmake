# Windows: the icon, version resource and manifest of a program, and what an installed copy needs
# beside it (Qt's DLLs and plugins, the C++ runtime, Qt's Japanese texts, qt.conf).

# Gives `target` the version resource (file description `description`), the program's icon and
# the manifest (Common Controls 6, per-monitor DPI awareness).
function(qm_windows_resources target description)
  set(QM_RC_DIR ${PROJECT_SOURCE_DIR}/app/windows)
  set(QM_RC_NAME ${target})
  set(QM_RC_DESCRIPTION ${description})
  set(QM_RC_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(${QM_RC_DIR}/quillmark.manifest ${QM_RC_MANIFEST} @ONLY)
  configure_file(${QM_RC_DIR}/quillmark.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc APPEND PROPERTY OBJECT_DEPENDS
               ${QM_RC_DIR}/quillmark.ico ${QM_RC_MANIFEST})
endfunction()

# The mingw-w64 C++ runtime DLLs every program and Qt itself link against.
function(qm_mingw_runtime_dlls out)
  set(dlls)
  foreach(name IN ITEMS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
      # libwinpthread lives with mingw-w64's own libraries, not the compiler's.
      find_file(path_${name} ${name} PATHS /usr/${QM_MINGW_PREFIX}/lib /usr/${QM_MINGW_PREFIX}/bin
                NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
      set(path ${path_${name}})
    endif()
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "mingw-w64 runtime DLL not found: ${name}")
    endif()
    list(APPEND dlls ${path})
  endforeach()
  set(${out} ${dlls} PARENT_SCOPE)
endfunction()

# Installs the Qt DLLs, plugins and translations the program uses beside it (a flat folder, as
# Program Files\Quillmark holds it), with a qt.conf that points Qt there.
function(qm_install_windows_runtime)
  find_package(Qt6 REQUIRED COMPONENTS OpenGL)
  # OpenGL: the windows platform plugin links it (OpenGL is loaded at run time).
  foreach(module IN ITEMS Core Gui Widgets OpenGL)
    install(FILES $<TARGET_FILE:Qt6::${module}> DESTINATION .)
  endforeach()
  install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION plugins/platforms)
  install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION plugins/styles)
  qm_mingw_runtime_dlls(runtime)
  install(FILES ${runtime} DESTINATION .)
  # Qt's own Japanese texts (standard buttons and dialogs), from Debian's qt6-translations-l10n.
  set(QM_QT_TRANSLATIONS /usr/share/qt6/translations CACHE PATH "Folder of Qt's .qm files")
  install(FILES ${QM_QT_TRANSLATIONS}/qtbase_ja.qm DESTINATION translations)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/qt.conf "[Paths]\nPrefix = .\nPlugins = plugins\nTranslations = translations\n")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/qt.conf DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
endfunction()
