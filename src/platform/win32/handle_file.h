// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Windows file handles as the Host seam sees them; the folder host's file system (native_fs),
// the Windows host and lkf's own host share these, the first reaching files by -W names, the
// others by -A names. No Windows header here.

#include <memory>
#include <optional>

#include "src/platform/host.h"
#include "src/platform/native_fs.h"

namespace pellix::win32 {

// Takes the handle over; the file closes it. A failed read, write or sync keeps the system's
// words for why (failureReason).
std::unique_ptr<HostFile> handleFile(void* handle);

// Another handle to the file of an open handle, that may write and shares everything; the
// invalid handle, with the last error set, where the system refuses. reopenNatively is how it is
// done where kernel32 has no ReOpenFile (Windows XP and 2003), whichever Windows runs it.
void* reopenForWriting(void* handle);
void* reopenNatively(void* handle);

// CreateFile's access and disposition for the host's open flags (kRead ...). kCreate without
// kExclusive opens an existing file as it is: kTruncate is the caller's, once it knows the
// handle leads to a file and through no link.
struct OpenMode {
    unsigned long access;
    unsigned long disposition;
};
OpenMode openMode(unsigned flags);

// The volume serial and file index of an open handle; closes it. Nothing for an invalid handle.
std::optional<FileIdentity> identityOf(void* handle);

// Flushes a folder opened for writing with the backup-semantics flag (invalid, with the open's
// error, when that open failed), and closes it; 0 or errno. NTFS flushes a folder's entries;
// where the file system or the user's rights allow no such open or flush (FAT on a stick, a
// folder the user may not write), the moves' own write-through is all there is, and that is no
// failure.
int syncFolderHandle(void* handle, unsigned long openError);

}  // namespace pellix::win32
