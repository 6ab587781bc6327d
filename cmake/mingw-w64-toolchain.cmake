# Cross build for 64-bit Windows, for programs without Qt: linked statically (libgcc, libstdc++,
# winpthread) so that they run under wine or on Windows without any DLL beside them.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
