# SPDX-License-Identifier: GPL-3.0-or-later
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGE}/usr
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${err}")
endif()
# What the lkf package holds, and with the GUI what the pellixlock package holds; nothing else.
set(expected
    usr/bin/lkf
    usr/share/man/man1/lkf.1)
if(GUI)
    list(APPEND expected
        usr/bin/pellixlock
        usr/share/man/man1/pellixlock.1
        usr/share/applications/pellixlock.desktop
        usr/share/icons/hicolor/scalable/apps/pellixlock.svg
        usr/share/metainfo/com.vornate.PellixLock.metainfo.xml
        usr/lib/udev/rules.d/70-pellixlock.rules)
endif()
file(GLOB_RECURSE installed RELATIVE ${STAGE} ${STAGE}/*)
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
    message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${expected}")
endif()

file(STRINGS ${STAGE}/usr/share/man/man1/lkf.1 th REGEX "^\\.TH ")
if(NOT th MATCHES "\"PellixLock ${VERSION}\"")
    message(FATAL_ERROR "lkf.1 is not of version ${VERSION}: ${th}")
endif()
if(NOT GUI)
    return()
endif()
file(STRINGS ${STAGE}/usr/share/man/man1/pellixlock.1 th REGEX "^\\.TH ")
if(NOT th MATCHES "\"PellixLock ${VERSION}\"")
    message(FATAL_ERROR "pellixlock.1 is not of version ${VERSION}: ${th}")
endif()
file(READ ${STAGE}/usr/share/metainfo/com.vornate.PellixLock.metainfo.xml metainfo)
if(NOT metainfo MATCHES "<release version=\"${VERSION}\" date=\"[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\"/>")
    message(FATAL_ERROR "the metainfo names no release ${VERSION} with its date")
endif()
file(READ ${STAGE}/usr/lib/udev/rules.d/70-pellixlock.rules rules)
if(NOT rules MATCHES "0d7a" OR NOT rules MATCHES "8888" OR NOT rules MATCHES "uaccess")
    message(FATAL_ERROR "the udev rule does not name the Pellix drive with uaccess")
endif()
