// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The file calls the commands use to look at paths before a run, in Windows' terms. The C
// run-time's stat takes names in the ANSI code page, as the -A calls do.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

// stat with 64-bit sizes, in the 32-bit build too, that takes a folder named with a trailing
// separator ("C:\data\") as Windows' own calls do; the C run-time's refuses it. (Defined with
// the native host, which knows which trailing bytes are separators in the ANSI code page.)
#undef stat
struct lkf_stat : _stat64 {};
// A function of the struct's name, as POSIX's own stat is.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
int lkf_stat(const char* path, struct lkf_stat* st);
#pragma GCC diagnostic pop
#define stat lkf_stat

// The native host opens no reparse point, so there is no link to look at apart from its target.
inline int lstat(const char* path, struct stat* st) {
    return stat(path, st);
}
#ifndef S_ISLNK
#define S_ISLNK(mode) 0
#endif

// NTFS and FAT's long names alike take 255 characters.
#ifndef NAME_MAX
#define NAME_MAX 255
#endif
#ifndef _PC_NAME_MAX
#define _PC_NAME_MAX 3
#endif
inline long pathconf(const char*, int) {
    return NAME_MAX;
}

// Not among the C run-time's codes: the temporary output was swapped for another file.
#ifndef ESTALE
#define ESTALE 0x4C4B
#endif
