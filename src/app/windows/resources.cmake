# SPDX-License-Identifier: GPL-3.0-or-later
# The resources every shipped Windows program carries: its manifest (windows/NAME.manifest.in)
# and a version resource, both made from the project's version so that the two, the installer
# and `lkf --version` never disagree.
#
#   pellix_windows_resources(TARGET MANIFEST pellixlock|lkf DESCRIPTION "what Explorer shows")
function(pellix_windows_resources target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "MANIFEST;DESCRIPTION" "")
    if(NOT WIN32)
        return()
    endif()
    if(NOT arg_MANIFEST OR NOT arg_DESCRIPTION OR arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "pellix_windows_resources(${target}): MANIFEST and DESCRIPTION, nothing else")
    endif()
    set(here ${PROJECT_SOURCE_DIR}/src/app/windows)
    # Windows keeps four numbers; the project has three.
    set(tweak 0)
    if(PROJECT_VERSION_TWEAK MATCHES "^[0-9]+$")
        set(tweak ${PROJECT_VERSION_TWEAK})
    endif()
    set(PELLIX_RC_NAME ${target})
    set(PELLIX_RC_DESCRIPTION ${arg_DESCRIPTION})
    set(PELLIX_RC_VERSION4 ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${tweak})
    set(PELLIX_RC_VERSION_COMMAS ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},${tweak})
    set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
    set(PELLIX_RC_MANIFEST ${manifest})
    configure_file(${here}/${arg_MANIFEST}.manifest.in ${manifest} @ONLY)
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc)
    configure_file(${here}/program.rc.in ${rc} @ONLY)
    # The resource compiler reads the manifest; a change to it alone must rebuild the resources.
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${manifest})
    target_sources(${target} PRIVATE ${rc})
endfunction()
