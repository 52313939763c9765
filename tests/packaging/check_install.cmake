file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGE}/usr
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${err}")
endif()
set(expected
    usr/bin/lkf
    usr/share/applications/pellixlock.desktop
    usr/share/icons/hicolor/scalable/apps/pellixlock.svg
    usr/share/metainfo/com.vornate.PellixLock.metainfo.xml
    usr/share/man/man1/lkf.1
    usr/lib/udev/rules.d/70-pellixlock.rules)
if(EXISTS ${BUILD_DIR}/bin/pellixlock)
    list(APPEND expected usr/bin/pellixlock)
endif()
foreach(f ${expected})
    if(NOT EXISTS ${STAGE}/${f})
        message(FATAL_ERROR "not installed: ${f}")
    endif()
endforeach()
# The man page made from lkf's manual, with the project's version in its header.
file(READ ${STAGE}/usr/share/man/man1/lkf.1 man)
if(NOT man MATCHES "\n\\.TH LKF 1 [^\n]* \"PellixLock ${VERSION}\"" OR NOT man MATCHES "\\.SH EXIT STATUS")
    message(FATAL_ERROR "lkf.1 is not lkf's manual of version ${VERSION}")
endif()
file(READ ${STAGE}/usr/lib/udev/rules.d/70-pellixlock.rules rules)
if(NOT rules MATCHES "0d7a" OR NOT rules MATCHES "8888" OR NOT rules MATCHES "uaccess")
    message(FATAL_ERROR "the udev rule does not name the Pellix drive with uaccess")
endif()
file(GLOB_RECURSE stray RELATIVE ${STAGE} ${STAGE}/*)
foreach(f ${stray})
    if(f MATCHES "\\.(a|h)$")
        message(FATAL_ERROR "build leftovers installed: ${f}")
    endif()
endforeach()
