# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-compiling for i686 Windows with Debian's mingw-w64 compilers (POSIX threads model, so
# that std::thread and std::mutex are there). Tests run under Wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
