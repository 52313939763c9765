# SPDX-License-Identifier: GPL-3.0-or-later
# Options are set per target, never globally, so that third-party code and fuzz targets are free
# to differ.
option(PELLIX_TSAN "Build with ThreadSanitizer (not together with PELLIX_SANITIZE)" OFF)
if(PELLIX_TSAN AND PELLIX_SANITIZE)
    message(FATAL_ERROR "PELLIX_TSAN and PELLIX_SANITIZE cannot be combined")
endif()

# The oldest Windows the programs run on: XP (NT 5.1) for 32-bit, XP x64 and Server 2003 (NT 5.2,
# the first 64-bit release) for 64-bit. The executables' headers ask for no newer system (the
# loader refuses one that does), and the sources that use the Windows headers see it as
# _WIN32_WINNT, so that a newer call is no declaration to use by mistake; where one is worth
# having it is found at run time, with a fallback. scripts/check-imports holds the result to it.
if(WIN32)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(PELLIX_WIN32_WINNT 0x0501)
        set(windows_version 5 1)
    else()
        set(PELLIX_WIN32_WINNT 0x0502)
        set(windows_version 5 2)
    endif()
    list(GET windows_version 0 major)
    list(GET windows_version 1 minor)
    set(PELLIX_WINDOWS_VERSION_LINK_OPTIONS
        -Wl,--major-os-version,${major},--minor-os-version,${minor}
        -Wl,--major-subsystem-version,${major},--minor-subsystem-version,${minor})
endif()

function(pellix_target_options target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wold-style-cast
        -fstack-protector-strong)
    if(PELLIX_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
        # GCC 12 at -O3 warns of overlapping copies inside std::string concatenation that cannot
        # happen (its bug 105329); the warning still shows, it just stops no build.
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
            target_compile_options(${target} PRIVATE -Wno-error=restrict)
        endif()
    endif()
    if(NOT PELLIX_SANITIZE)
        target_compile_definitions(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
    endif()
    if(WIN32)
        # One file that needs nothing but the system's own DLLs: the C++ run-time, libgcc and the
        # threads library are linked in. The stack protector and _FORTIFY_SOURCE need libssp.
        target_link_options(${target} PRIVATE -static -fstack-protector-strong
                                              -Wl,--dynamicbase -Wl,--nxcompat)
        if(CMAKE_SIZEOF_VOID_P EQUAL 8)
            target_link_options(${target} PRIVATE -Wl,--high-entropy-va)
        endif()
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "EXECUTABLE" OR type STREQUAL "SHARED_LIBRARY")
            target_link_options(${target} PRIVATE ${PELLIX_WINDOWS_VERSION_LINK_OPTIONS})
        endif()
        if(type STREQUAL "EXECUTABLE")
            target_link_libraries(${target} PRIVATE pellix_system_compat)
        endif()
    else()
        target_link_options(${target} PRIVATE -Wl,-z,relro -Wl,-z,now)
    endif()
    if(PELLIX_SANITIZE)
        target_compile_options(${target} PRIVATE -fsanitize=address,undefined
                                                 -fno-sanitize-recover=undefined
                                                 -fno-omit-frame-pointer)
        target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    endif()
    if(PELLIX_TSAN)
        target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
        target_link_options(${target} PRIVATE -fsanitize=thread)
    endif()
endfunction()

# A test executable: links the test support library and registers with ctest. Tests run with the
# offscreen Qt platform so that no display is needed.
function(pellix_add_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    pellix_target_options(${name})
    target_link_libraries(${name} PRIVATE ${T_LIBS} pellix_testsupport GTest::gtest_main)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    include(GoogleTest)
    # A cross build lists its tests when ctest runs, through the emulator, not while building.
    if(CMAKE_CROSSCOMPILING)
        set(mode PRE_TEST)
    else()
        set(mode POST_BUILD)
    endif()
    # On Windows the windows of all GUI tests share one desktop, where only one program at a time
    # can be in front.
    set(gui)
    if("pellix_guitest" IN_LIST T_LIBS)
        set(gui LABELS gui)
        if(WIN32)
            list(APPEND gui RESOURCE_LOCK windows_desktop)
        endif()
    endif()
    # One variable only: a list here would be split into properties of its own, and every
    # property after it would be read out of place. The test data is found through the source
    # folder compiled into the tests.
    # The programs' notes of their plain work files go to the build's own state folder, never to
    # the user's (a suite that needs its own sets it itself).
    gtest_discover_tests(${name}
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                   ENVIRONMENT_MODIFICATION "XDG_STATE_HOME=set:${CMAKE_BINARY_DIR}/test-state"
                   ${gui}
        DISCOVERY_TIMEOUT 60 DISCOVERY_MODE ${mode})
endfunction()
