// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The manual's paragraphs for Windows (see manual.h): paths and examples of cmd.exe, the ANSI
// code page for names and passwords, the files Windows has (pipes and device names, no links to
// speak of), the console.

#include "manual.h"

namespace lkf::manual {

inline constexpr Piece kPieces[] = {
    {"description", R"(
    A folder may be typed with a closing \ or without one; in quotes, leave the \ off:
    "E:\my files\" reaches lkf as E:\my files" followed by the rest of the line.
)"},
    {"decrypt names", R"(
        '\', '/' or ':', in this system's ANSI code page. A folder among the inputs stands for
        every container in it, judged by the first four bytes, not by the name; sub-folders
        are not entered. Refused before anything is written are names whose bytes are no text
        of the code page, names that are empty, consist of dots only, hold control characters
        (bytes 0x01 to 0x1F and 0x7F) or have 512 bytes or more, names Windows does not allow
        (with < > : " / \ | ? *, ending in a dot or a space, or a device's name such as CON,
        NUL, AUX, COM1 or LPT1, with any extension), and names longer than 255 bytes; give a
        file name instead of the folder to decrypt such a container. A container that holds
        less content than its header says is refused as damaged, unless --allow-short is given.
)"},
    {"mount synopsis", ""},
    {"mount command", ""},
    {"progress of many", R"(
    the console one progress line shows the whole run.
)"},
    {"code pages", R"(
    system that wrote them. lkf takes file names, and a password on standard input, as bytes
    of this system's ANSI code page (a password typed at the prompt is put into it), and
    containers are in that code page too (cp1252 for English and most Western languages,
    cp1251 Cyrillic, cp932 Japanese, ...), or in the one PELLIXLOCK_CODEPAGE names (1251,
    cp1251, windows-1251), or in --codepage's: names and passwords are converted to it.
)"},
    {"force", R"(
        that appears while it works. Only a file is replaced: a folder or a device (NUL, CON,
        COM1, ...) at DESTINATION is refused and left as it was, --force or not.
)"},
    {"password-stdin", R"(
        Take the password from the first line of standard input (the line end, CR LF or LF,
        is not part of it) instead of asking in the console. encrypt then reads it once.
)"},
    {"asked", R"(
    Without --password-stdin lkf asks in the console ("Password: ") without echo. Only the
)"},
    {"password more", R"(

    cmd.exe's echo sends all that comes before the |, a space too: "echo %PASSWORD%| lkf ...".
    A piped password is taken in the ANSI code page; one whose bytes are no text of it is
    refused. echo sends letters beyond ASCII in the console's code page (chcp), not the ANSI
    one, and cmd.exe takes & | < > ^ % for its own: a password with any of them is best typed
    at the prompt.
)"},
    {"files", R"(
    SOURCE and CONTAINER must be files on a disk; a folder, a pipe or a device (CON, NUL,
    COM1, \\.\pipe\...) is refused and never read.

    The output is written to a temporary file ".lkf-*.part" beside DESTINATION, with the
    folder's permissions, held open so that nobody can rename or remove it, and renamed into
    place when it is complete. When a run fails or is interrupted (Ctrl-C, Ctrl-Break,
    closing the console window), the temporary file is removed, and a partly decrypted one
    is overwritten with zeros first: nothing is left at DESTINATION.

    In the console, a progress line is shown for runs of several files and of 64 MiB and more.
)"},
    {"system reason", R"(
        be opened, read, written, synced or renamed ("There is not enough space on the disk")
)"},
    {"exit more", R"(
    -1073741510 (0xC000013A)
        ended by Ctrl-C, Ctrl-Break or the closing of the console window
)"},
    {"examples", R"(
    lkf info report.doc.lkf
    lkf encrypt report.doc E:\secure\
    lkf decrypt E:\secure\report.doc.lkf "%USERPROFILE%\restored"
    echo %PASSWORD%| lkf check --password-stdin report.doc.lkf
    lkf decrypt E:\secure "%USERPROFILE%\restored"
    lkf verify E:\secure
    lkf rekey E:\secure
    lkf decrypt --codepage 1251 dokument.lkf "%USERPROFILE%\restored"
)"},
};

}  // namespace lkf::manual
