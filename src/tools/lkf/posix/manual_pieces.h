// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The manual's paragraphs for Linux and the other POSIX systems (see manual.h).

#include "manual.h"

namespace lkf::manual {

inline constexpr Piece kPieces[] = {
    {"description", ""},
    {"decrypt names", R"(
        '\', '/' or ':', in the encoding of the locale. A folder among the inputs stands for
        every container in it, judged by the first four bytes, not by the name; sub-folders
        are not entered. Refused before anything is written are names whose bytes are no text
        of the code page, names that are empty,
        consist of dots only, hold control characters (bytes 0x01 to 0x1F and 0x7F) or have
        512 bytes or more, and names longer than the folder's file system takes (255 bytes on
        most); give a file name instead of the folder to decrypt such a container. A
        container that holds less content than its header says is refused as damaged, unless
        --allow-short is given.
)"},
    {"mount synopsis", R"(
    lkf mount [--foreground] [--password-stdin] SECURE-FOLDER MOUNTPOINT
)"},
    {"mount command", R"(
    mount SECURE-FOLDER MOUNTPOINT
        Shows the containers of SECURE-FOLDER at MOUNTPOINT as a read-only file system
        (FUSE; Linux, when lkf is built with libfuse3), each under its stored name as decrypt
        would write it into a folder, with the plain length of its header as its size and the
        container's times. Reads decipher on the fly; nothing plain is written anywhere. The
        password is asked once and must open a container of the folder. Left out, each told
        once on standard error: containers the password does not open, damaged ones, names
        that cannot be file names or that two containers share, plain files, and hidden files
        (work files of PellixLock and lkf, lock files). A container that is cut short shows
        its full size; reads return what it holds, and the read that meets the cut fails with
        EIO. Changes in the folder show within a second. Runs in the background unless
        --foreground (-f) is given, its later messages then going to the system log;
        "fusermount3 -u MOUNTPOINT" unmounts it, and so does SIGINT, SIGTERM or SIGHUP.

)"},
    {"progress of many", R"(
    a terminal one progress line shows the whole run.
)"},
    {"code pages", R"(
    system that wrote them. lkf takes typed passwords and file names in the encoding of the
    locale and converts them: to the code page Windows uses for the locale's language
    (cp1252 for English and most Western languages, cp1251 Cyrillic, cp932 Japanese, ...),
    or to the one PELLIXLOCK_CODEPAGE names (1251, cp1251, windows-1251), or --codepage's.
)"},
    {"force", R"(
        that appears while it works. Only a regular file is replaced; a symbolic link is
        replaced as a link, and what it leads to is left alone. A folder, FIFO, socket or
        device at DESTINATION is refused and left as it was, --force or not.
)"},
    {"password-stdin", R"(
        Take the password from the first line of standard input (the line end is not part of
        it) instead of asking at the terminal. encrypt then reads it once.
)"},
    {"asked", R"(
    Without --password-stdin lkf asks on the terminal ("Password: ") without echo. Only the
)"},
    {"password more", ""},
    {"files", R"(
    SOURCE and CONTAINER must be regular files (or links to one); a folder, FIFO, socket or
    device is refused and never opened.

    The output is written to a temporary file ".lkf-*.part", created for its owner only beside
    DESTINATION, and renamed into place when it is complete. When a run fails or is
    interrupted, the temporary file is removed, and a partly decrypted one is overwritten with
    zeros first: nothing is left at DESTINATION.

    On a terminal, a progress line is shown for runs of several files and of 64 MiB and more.
)"},
    {"system reason", R"(
        be opened, read, written, synced or renamed ("No space left on device")
)"},
    {"exit more", ""},
    {"examples", R"(
    lkf info report.doc.lkf
    lkf encrypt report.doc /media/usb/secure/
    lkf decrypt /media/usb/secure/report.doc.lkf ~/restored/
    printf '%s\n' "$PASSWORD" | lkf check --password-stdin report.doc.lkf
    lkf decrypt /media/usb/secure ~/restored/
    lkf verify /media/usb/secure
    lkf rekey /media/usb/secure
    lkf mount /media/usb/secure ~/secure
    fusermount3 -u ~/secure
    lkf decrypt --codepage 1251 dokument.lkf ~/restored/
)"},
};

}  // namespace lkf::manual
