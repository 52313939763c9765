#include "commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cryptoapi.h"
#include "engine.h"
#include "names.h"
#include "output.h"
#include "password.h"
#include "progress.h"

namespace lkf {

namespace {

using pellix::ContainerHeader;
using pellix::HeaderStatus;

// Names of up to this many bytes are shown by info; longer ones are only counted.
constexpr std::size_t kNameShownByInfo = 64 * 1024;
// The header's plainLength from which the field no longer tells the length: our writer puts
// 0xFFFFFFFF there for files of 4 GiB and more.
constexpr std::uint32_t kUnknownPlainLength = 0xFFFFFFFF;

void say(const std::string& text) {
    std::fprintf(stderr, "lkf: %s\n", text.c_str());
}

std::string quoted(std::string_view name) {
    return "\"" + escapeBytes(name) + "\"";
}

bool cryptoReady() {
    std::string problem = pellix::cryptoServiceProblem();
    if (problem.empty()) problem = pellix::cryptoSelfTest();
    if (problem.empty()) return true;
    say("the cipher is not available, so nothing can be encrypted or decrypted: " + problem);
    return false;
}

enum class Existence { Missing, File, Folder, Other };

Existence existence(const std::string& path, struct stat& st) {
    if (::stat(path.c_str(), &st) != 0) {
        // A dangling symbolic link still occupies the name.
        if (::lstat(path.c_str(), &st) == 0) return Existence::Other;
        return Existence::Missing;
    }
    if (S_ISDIR(st.st_mode)) return Existence::Folder;
    if (S_ISREG(st.st_mode)) return Existence::File;
    return Existence::Other;
}

bool occupied(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A regular file to read from, or false after saying why not.
bool readableFile(const std::string& path, const char* what, std::uint64_t& size) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        say("cannot read " + path + ": " + std::strerror(errno));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        say(path + " is a folder, not " + what);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        say(path + " is not a regular file");
        return false;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

// shown: the target as messages show it (a name taken from a container is escaped there).
bool refuseExisting(const std::string& target, const std::string& shown, const RunOptions& opt) {
    if (opt.force || !occupied(target)) return false;
    say(shown + " already exists; give --force to replace it");
    return true;
}

struct Inspection {
    HeaderStatus status = HeaderStatus::CannotOpen;
    ContainerHeader header;
    std::uint64_t fileSize = 0;
    std::uint64_t bodyOffset = 0;  // 16 + nameLength, also when the name was not read
    bool fixedFieldsRead = false;  // magic, version, plainLength and nameLength are valid
    bool damaged = false;          // the header does not fit in the file
};

// Reads and judges the clear header; explains damage and non-containers on standard error.
// False when the file cannot be used at all.
bool inspect(const std::string& path, std::size_t maxName, Inspection& out) {
    if (!readableFile(path, "a container", out.fileSize)) return false;
    errno = 0;
    out.status = pellix::readContainerHeader(path, out.header, maxName);
    switch (out.status) {
        case HeaderStatus::CannotOpen:
            say("cannot read " + path + ": " + std::strerror(errno ? errno : EIO));
            return false;
        case HeaderStatus::NotContainer:
            say("File " + path + " is not an encrypted file.");
            return false;
        default:
            break;
    }
    out.fixedFieldsRead = out.fileSize >= pellix::kHeaderFixedSize;
    if (!out.fixedFieldsRead) {
        say(path + " is damaged: its header is cut short (" + std::to_string(out.fileSize) +
            " of " + std::to_string(pellix::kHeaderFixedSize) + " bytes)");
        out.damaged = true;
        return true;
    }
    out.bodyOffset = pellix::kHeaderFixedSize + std::uint64_t{out.header.nameLength};
    if (out.status == HeaderStatus::Truncated || out.bodyOffset > out.fileSize) {
        say(path + " is damaged: its stored name of " + std::to_string(out.header.nameLength) +
            " bytes runs past the end of the file (" +
            std::to_string(out.fileSize - pellix::kHeaderFixedSize) + " bytes follow the header)");
        out.damaged = true;
    }
    return true;
}

// inspect() for the commands that go on to the body: damage of any kind ends them.
bool inspectForBody(const std::string& path, std::size_t maxName, Inspection& out) {
    if (!inspect(path, maxName, out) || out.damaged) return false;
    if (out.fileSize == out.bodyOffset) {
        say(path + " is damaged: nothing follows its header, not even the password check");
        return false;
    }
    return true;
}

std::size_t passwordLengthUsed(const Password& pw) {
    return pw.size() < pellix::kMaxPasswordBytes ? pw.size() : pellix::kMaxPasswordBytes;
}

// The body holds fewer bytes than the header promises: the container was cut short. Only a
// plainLength that states a length is held against the content.
bool bodyCutShort(const Inspection& in, std::uint64_t plainBytes) {
    return in.header.plainLength != kUnknownPlainLength && plainBytes < in.header.plainLength;
}

std::string cutShortText(const std::string& path, const Inspection& in, std::uint64_t plainBytes) {
    return path + " is damaged: it holds " + std::to_string(plainBytes) +
           " bytes of content, its header says " + std::to_string(in.header.plainLength);
}

std::unique_ptr<PendingOutput> startOutput(const std::string& target,
                                           PendingOutput::Content content) {
    std::string error;
    auto out = PendingOutput::create(target, content, error);
    if (!out) {
        std::string folder = folderPart(target);
        say("cannot create a file in " +
            (folder.empty() ? std::string("the current folder") : folder) + ": " + error);
    }
    return out;
}

int finish(PendingOutput& out, const std::string& shown, const RunOptions& opt) {
    int e = out.commit(opt.force);
    if (e == 0) return kExitOk;
    if (e == EEXIST)
        say(shown + " appeared while lkf was working and was left alone; nothing was written");
    else if (e == ESTALE)
        say("the temporary file " + out.path() + " was replaced by someone else; nothing was " +
            "written to " + shown);
    else
        say("cannot write " + shown + ": " + std::strerror(e));
    return kExitFailed;
}

}  // namespace

int runInfo(const std::string& container) {
    Inspection in;
    if (!inspect(container, kNameShownByInfo, in)) return kExitFailed;
    if (!in.fixedFieldsRead) return kExitFailed;
    const ContainerHeader& h = in.header;
    std::printf("file            %s\n", container.c_str());
    std::printf("magic           CE FA AF EC (a container)\n");
    std::printf("format version  %s\n",
                quoted(std::string_view(h.formatVersion, sizeof h.formatVersion)).c_str());
    std::printf("plain length    %" PRIu32 "%s\n", h.plainLength,
                h.plainLength == kUnknownPlainLength ? " (4 GiB or more, or unknown)" : "");
    std::printf("name length     %" PRIu32 "\n", h.nameLength);
    if (in.damaged) return kExitFailed;
    if (in.status == HeaderStatus::NameTooLong)
        std::printf("stored name     (%" PRIu32 " bytes, not shown)\n", h.nameLength);
    else
        std::printf("stored name     %s\n", quoted(h.name).c_str());
    std::printf("body length     %" PRIu64 "\n", in.fileSize - in.bodyOffset);
    return kExitOk;
}

int runEncrypt(const std::string& source, const std::string& destination, const RunOptions& opt) {
    std::uint64_t size = 0;
    if (!readableFile(source, "a file", size)) return kExitFailed;
    std::string storedName = lastComponent(source);
    struct stat st {};
    std::string target = destination;
    if (existence(destination, st) == Existence::Folder)
        target = joinPath(destination, storedName + ".lkf");
    if (refuseExisting(target, target, opt)) return kExitFailed;
    if (!cryptoReady()) return kExitFailed;
    if (storedName.find_first_of("\\:") != std::string::npos)
        say("warning: the name " + quoted(storedName) +
            " holds '\\' or ':'; PellixLock will "
            "restore it under the part after the last of them");

    Password pw;
    if (!obtainPassword(pw, opt.passwordStdin, PasswordUse::Encrypt)) return kExitFailed;
    auto out = startOutput(target, PendingOutput::Content::Container);
    if (!out) return kExitFailed;
    std::uint8_t ok = 0;
    {
        ProgressLine progress("encrypting", size, [&out] { out->startWriteback(); });
        ok = pellix::encryptFileAs(source, out->path(), pw.text(), storedName);
    }
    pw.clear();
    if (ok != 1) {
        out->discard();
        say("could not encrypt " + source + ": reading it or writing beside " + target +
            " failed; nothing was written");
        return kExitFailed;
    }
    int code = finish(*out, target, opt);
    if (code == kExitOk && target != destination) say("wrote " + target);
    return code;
}

int runDecrypt(const std::string& container, const std::string& destination,
               const RunOptions& opt) {
    Inspection in;
    if (!inspectForBody(container, 511, in)) return kExitFailed;
    struct stat st {};
    std::string target = destination;
    std::string shown = destination;
    if (existence(destination, st) == Existence::Folder) {
        if (in.status == HeaderStatus::NameTooLong) {
            say("cannot take the name for " + container + " from its header: the stored name has " +
                std::to_string(in.header.nameLength) +
                " bytes, and names of 512 bytes or more are not restored; give a file name "
                "instead of a folder");
            return kExitFailed;
        }
        std::string name = reduceStoredName(in.header.name);
        if (auto problem = storedNameProblem(name)) {
            say("the stored name " + quoted(in.header.name) + " of " + container +
                " cannot be used as a file name (" + *problem +
                "); give a file name instead of a folder");
            return kExitFailed;
        }
        if (name != in.header.name)
            say("the stored name " + quoted(in.header.name) + " is a path; only its last part " +
                quoted(name) + " is used");
        target = joinPath(destination, name);
        shown = joinPath(destination, escapeBytes(name));
    } else if (!destination.empty() && destination.back() == '/') {
        say(destination + " is not a folder");
        return kExitFailed;
    }
    if (refuseExisting(target, shown, opt)) return kExitFailed;
    if (!cryptoReady()) return kExitFailed;

    Password pw;
    if (!obtainPassword(pw, opt.passwordStdin, PasswordUse::Open)) return kExitFailed;
    auto out = startOutput(target, PendingOutput::Content::Plain);
    if (!out) return kExitFailed;
    std::uint8_t ok = 0;
    {
        ProgressLine progress("decrypting", in.fileSize, [&out] { out->startWriteback(); });
        ok = pellix::decryptFile(container, out->path(), pw.text());
    }
    pw.clear();
    if (ok != 1) {
        out->discard();
        say("could not decrypt " + container + "; nothing was written to " + shown);
        return kExitFailed;
    }
    if (std::uint64_t plain = out->size(); bodyCutShort(in, plain)) {
        out->discard();
        say(cutShortText(container, in, plain) + "; nothing was written to " + shown);
        return kExitFailed;
    }
    int code = finish(*out, shown, opt);
    if (code == kExitOk && target != destination) say("wrote " + shown);
    return code;
}

int runCheck(const std::string& container, const RunOptions& opt) {
    Inspection in;
    if (!inspectForBody(container, 511, in)) return kExitFailed;
    if (!cryptoReady()) return kExitFailed;
    Password pw;
    if (!obtainPassword(pw, opt.passwordStdin, PasswordUse::Open)) return kExitFailed;
    std::uint8_t ok = pellix::checkPassword(container, pw.text());
    std::uint64_t checkBytes = 1 + passwordLengthUsed(pw);
    pw.clear();
    if (ok != 1) return kExitFailed;
    std::uint64_t body = in.fileSize - in.bodyOffset;
    std::uint64_t plain = body > checkBytes ? body - checkBytes : 0;
    if (bodyCutShort(in, plain)) {
        say("the password matches, but " + cutShortText(container, in, plain));
        return kExitFailed;
    }
    std::printf("%s: the password matches\n", container.c_str());
    return kExitOk;
}

}  // namespace lkf
