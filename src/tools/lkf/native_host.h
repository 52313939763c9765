// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// This machine as the engine meets it when lkf runs. Paths go to the file system as typed; only
// regular files are ever opened, so a FIFO or a device put where a file was expected can neither
// hang a run nor be changed by it; a refused open tells why in the system's words, or in what the
// entry is instead of a file.

#include <memory>
#include <optional>
#include <string>

#include "src/platform/folder_host.h"
#include "src/platform/host.h"
#include "src/platform/native_fs.h"

namespace lkf {

std::unique_ptr<pellix::Host> makeNativeHost();

// While it lives, the calling thread's opens of path for writing take the file that descriptor
// has open, the output the thread has just made under that name, instead of looking the name up
// again: in a folder that many workers make files in at once, every look-up there waits on the
// others. Where the system has no such opening (Windows), opens go by the name as ever.
class OwnOutput {
  public:
    OwnOutput(const std::string& path, int descriptor);
    ~OwnOutput();
    OwnOutput(const OwnOutput&) = delete;
    OwnOutput& operator=(const OwnOutput&) = delete;
};
// The descriptor of the calling thread's OwnOutput when it is for path; -1 otherwise. fresh:
// whether this is the first open of it, the file still empty as it was made.
int ownOutputDescriptor(const std::string& path, bool& fresh);

// What posix/ and win32/ give the host: a file of this machine, opened as the engine asks and
// only when it is a regular file; or why it cannot be.
struct NativeOpen {
    std::unique_ptr<pellix::HostFile> file;
    int error = 0;       // an errno value, when there is no file
    std::string reason;  // in the system's words, or what the entry is instead of a file
};
NativeOpen openNativeFile(const std::string& path, unsigned flags);
// The refusal of an entry that is no regular file: "it is a FIFO, not a regular file".
NativeOpen notRegular(pellix::native::EntryKind kind, int error);
// The host's moves and folder flush on paths of this machine as typed (in the ANSI code page on
// Windows): a move that never replaces, or one that takes the place of a file; 0 or errno.
int moveOnThisMachine(const std::string& from, const std::string& to, bool replace);
int syncFolderOnThisMachine(const std::string& folder);
// What the host tells of this machine besides its files: code page, version, key container.
void describeThisMachine(pellix::FolderHost& host);
// The encoding of the user's locale, as iconv names it: what file names and typed text of this
// machine are in. A locale of plain ASCII (C, POSIX) counts as UTF-8, which it is a part of and
// which anything beyond ASCII typed there is.
std::string localeCharset();
// That encoding as messages name it: "the encoding of your locale (UTF-8)"; on Windows "cp932,
// the ANSI code page of this system", which is what piped bytes are taken in.
std::string userEncodingName(const std::string& charset);
// The code page of the containers when --codepage does not say: PELLIXLOCK_CODEPAGE, else this
// system's (the locale's language on POSIX, the ANSI code page on Windows).
unsigned systemCodePage();

// Whether this system cannot take the path in any form: a component longer than its names may
// be, or the whole longer than its paths (4095 bytes here; on Windows 32767 characters in the
// long form lkf.exe gives the system, and 255 characters a name).
bool nameTooLongForSystem(const std::string& path);
inline constexpr const char* kNameTooLong = "the name is too long for this system";

// What a file system entry is, for messages: "a folder", "a FIFO", "a character device" ...
std::string kindOfFile(pellix::native::EntryKind kind);

}  // namespace lkf
