// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/tools/lkf/native_host.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "src/platform/codepage.h"
#include "src/platform/posix/descriptor_file.h"
#include "src/platform/folder_host.h"
#include "src/platform/host.h"
#include "src/platform/native_fs.h"

namespace lkf {

void describeThisMachine(pellix::FolderHost& host) {
    host.setKeyContainerMarker(pellix::native::userKeyContainerMarker());
}

NativeOpen openNativeFile(const std::string& path, unsigned flags) {
    // The output this thread made: a regular file of its own, open already, which the output
    // keeps open past the engine's close of it.
    bool fresh = false;
    if (int own = (flags & pellix::kWrite) ? ownOutputDescriptor(path, fresh) : -1; own >= 0) {
        if (fresh || !(flags & pellix::kTruncate) || ::ftruncate(own, 0) == 0)
            return {pellix::posix::borrowedDescriptorFile(own), 0, {}};
        int e = errno;
        return {nullptr, e, std::strerror(e)};
    }
    // Looked at before the open, which is what a FIFO or a device would answer.
    using pellix::native::EntryKind;
    int lookError = 0;
    const auto look = pellix::native::lookAt(path, !(flags & pellix::kNoFollow), lookError);
    if (look && look->kind != EntryKind::File && look->kind != EntryKind::Link)
        return notRegular(look->kind, look->kind == EntryKind::Folder ? EISDIR : EINVAL);

    // Something swapped in after the look cannot block the open either.
    int oflags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    bool reads = flags & pellix::kRead, writes = flags & pellix::kWrite;
    oflags |= reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    if (flags & pellix::kCreate) oflags |= O_CREAT;
    if (flags & pellix::kTruncate) oflags |= O_TRUNC;
    if (flags & pellix::kExclusive) oflags |= O_EXCL;
    if (flags & pellix::kNoFollow) oflags |= O_NOFOLLOW;
    int fd = ::open(path.c_str(), oflags, (flags & pellix::kOwnerOnly) ? 0600 : 0666);
    if (fd < 0) {
        int e = errno;
        return {nullptr, e, std::strerror(e)};
    }
    if (struct stat st {}; ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Swapped in after the look: what is there now is told.
        const auto now = pellix::native::lookAt(path, !(flags & pellix::kNoFollow), lookError);
        const EntryKind kind = now ? now->kind : EntryKind::Unknown;
        return notRegular(kind, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    // The flags it was opened with are the ones the file has: no need to ask for them.
    ::fcntl(fd, F_SETFL, oflags & ~O_NONBLOCK);
    return {pellix::posix::descriptorFile(fd), 0, {}};
}

// Paths as typed are this system's own.
int moveOnThisMachine(const std::string& from, const std::string& to, bool replace) {
    return replace ? pellix::native::replaceFile(from, to)
                   : pellix::native::renameNoReplace(from, to);
}

int syncFolderOnThisMachine(const std::string& folder) {
    return pellix::native::syncFolder(folder);
}

std::string localeCharset() {
    std::string charset;
    if (locale_t loc = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
        charset = ::nl_langinfo_l(CODESET, loc);
        ::freelocale(loc);
    } else {
        // A locale this machine does not have: its name still says what the terminal sends.
        for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            const char* value = std::getenv(var);
            if (!value || !*value) continue;
            std::string name = value;
            auto dot = name.find('.');
            if (dot != std::string::npos) charset = name.substr(dot + 1, name.find('@', dot) - dot - 1);
            break;
        }
    }
    if (charset.empty() || charset == "ANSI_X3.4-1968" || charset == "ASCII") return "UTF-8";
    return charset;
}

unsigned systemCodePage() {
    return pellix::codepage::fromEnvironment();
}

bool nameTooLongForSystem(const std::string& path) {
    if (path.size() >= PATH_MAX) return true;
    std::size_t run = 0;
    for (char c : path) {
        run = c == '/' ? 0 : run + 1;
        if (run > NAME_MAX) return true;
    }
    return false;
}

std::string userEncodingName(const std::string& charset) {
    return "the encoding of your locale (" + charset + ")";
}

}  // namespace lkf
