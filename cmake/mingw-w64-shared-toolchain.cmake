# Cross build for 64-bit Windows against DLLs (Qt and the program that uses it): the C++ runtime
# is one set of DLLs shared by all of them and shipped beside the program.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
