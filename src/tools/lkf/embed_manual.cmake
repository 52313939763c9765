# SPDX-License-Identifier: GPL-3.0-or-later
# Puts manual.txt into a header as one string, the text lkf shows for --help.
#   cmake -DSOURCE=manual.txt -DOUTPUT=manual_text.h -P embed_manual.cmake
file(READ ${SOURCE} text)
if(text MATCHES "\\)lkf_manual\"")
    message(FATAL_ERROR "${SOURCE} holds the end of the string that carries it")
endif()
file(WRITE ${OUTPUT}.new
     "// Made from src/tools/lkf/manual.txt by embed_manual.cmake when the build runs.\n"
     "#pragma once\n"
     "inline constexpr char kManualSource[] = R\"lkf_manual(${text})lkf_manual\";\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
