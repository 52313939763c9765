# SPDX-License-Identifier: GPL-3.0-or-later
# What a cross build takes from the build machine: the header-only libraries (JSON for the PC
# descriptions, CLI11 for lkf) and GoogleTest built from Debian's source package for the target.
# The build machine's own include folder is never put on the target's search path, so its C
# library headers cannot stand in for the target's.
set(PELLIX_HEADER_ROOT /usr/include CACHE PATH "Where the header-only libraries' folders are")
set(PELLIX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources, built for the target")

set(staged ${CMAKE_BINARY_DIR}/build-machine-headers)
file(MAKE_DIRECTORY ${staged})

function(pellix_header_library target folder)
    if(NOT EXISTS ${PELLIX_HEADER_ROOT}/${folder})
        message(FATAL_ERROR "${PELLIX_HEADER_ROOT}/${folder} is missing (scripts/deps installs it)")
    endif()
    if(NOT EXISTS ${staged}/${folder})
        file(CREATE_LINK ${PELLIX_HEADER_ROOT}/${folder} ${staged}/${folder} SYMBOLIC)
    endif()
    add_library(${target} INTERFACE IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${staged})
    set_target_properties(${target} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${staged})
endfunction()

pellix_header_library(nlohmann_json::nlohmann_json nlohmann)
pellix_header_library(CLI11::CLI11 CLI)

if(BUILD_TESTING)
    if(NOT EXISTS ${PELLIX_GTEST_SOURCE}/CMakeLists.txt)
        message(FATAL_ERROR "GoogleTest sources not found in ${PELLIX_GTEST_SOURCE} (Debian: googletest)")
    endif()
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    # Its own CMake files name the targets GTest::gtest and GTest::gtest_main.
    add_subdirectory(${PELLIX_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
