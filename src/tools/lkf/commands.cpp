#include "commands.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cryptoapi.h"
#include "engine.h"
#include "file_calls.h"
#include "names.h"
#include "native_host.h"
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

// A regular file to read from, or false after saying why not. Only looked at: a FIFO or a
// device is never opened.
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
        say(path + " is " + kindOfFile(st.st_mode) + ", not a regular file; lkf reads only " +
            "regular files");
        return false;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

// Whether the run may write to target: nothing is there, or --force is given and a regular
// file or a symbolic link is, which the rename replaces as a link. A folder, FIFO, socket or
// device stays as it is, --force or not; the entry is looked at, never opened. shown: the target
// as messages show it (a name taken from a container is escaped there).
bool destinationUsable(const std::string& target, const std::string& shown, const RunOptions& opt) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
        // A missing folder on the way is told when the temporary file cannot be made there.
        if (errno == ENOENT) return true;
        say("cannot write " + shown + ": " + std::strerror(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        say(shown + " is " + kindOfFile(st.st_mode) + "; lkf replaces only regular files and " +
            "left it as it was");
        return false;
    }
    if (opt.force) return true;
    say(shown + " already exists; give --force to replace it");
    return false;
}

// The longest name the file system of folder takes, in bytes.
std::size_t longestNameIn(const std::string& folder) {
    long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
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

// After a failed engine run: what it was doing and the system's reason, as far as a file call
// tells. source: the file read, shown: the destination as messages show it.
std::string failureText(const std::string& verb, const std::string& source,
                        const std::string& shown) {
    std::string text = "could not " + verb + " " + source;
    const std::string nothing = "; nothing was written to " + shown;
    auto fault = firstFileFault();
    if (!fault) return text + nothing;
    if (fault->path == source)
        return text +
               (fault->step == FileFault::Step::Open ? ": cannot open it: "
                                                     : ": cannot read it: ") +
               fault->reason + nothing;
    return text + nothing + ": " + fault->reason;
}

int finish(PendingOutput& out, const std::string& target, const std::string& shown,
           const RunOptions& opt) {
    int e = out.commit(opt.force);
    if (e == 0) {
        if (int s = out.folderSyncError())
            say("warning: " + shown + " is written, but its folder could not be forced to the " +
                "disk: " + std::strerror(s) + "; a power loss now may lose it");
        return kExitOk;
    }
    struct stat st {};
    if (e == EEXIST && ::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISLNK(st.st_mode))
        say(shown + " became " + kindOfFile(st.st_mode) + " while lkf was working; lkf " +
            "replaces only regular files and left it as it was; nothing was written");
    else if (e == EEXIST)
        say(shown + " appeared while lkf was working and was left alone; nothing was written");
    else if (e == ESTALE)
        say("the temporary file " + out.path() + " was replaced by someone else; nothing was " +
            "written to " + shown);
    else
        say("cannot write " + shown + ": " + std::strerror(e));
    return kExitFailed;
}

}  // namespace

bool writeToStandardOutput(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            say(std::string("cannot write to standard output: ") +
                std::strerror(n < 0 ? errno : EIO));
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int runInfo(const std::string& container) {
    Inspection in;
    if (!inspect(container, kNameShownByInfo, in)) return kExitFailed;
    if (!in.fixedFieldsRead) return kExitFailed;
    const ContainerHeader& h = in.header;
    std::string text = "file            " + container + "\n";
    text += "magic           CE FA AF EC (a container)\n";
    text += "format version  " + quoted(std::string_view(h.formatVersion, sizeof h.formatVersion)) +
            "\n";
    text += "plain length    " + std::to_string(h.plainLength) +
            (h.plainLength == kUnknownPlainLength ? " (4 GiB or more, or unknown)" : "") + "\n";
    text += "name length     " + std::to_string(h.nameLength) + "\n";
    if (!in.damaged) {
        if (in.status == HeaderStatus::NameTooLong)
            text += "stored name     (" + std::to_string(h.nameLength) + " bytes, not shown)\n";
        else
            text += "stored name     " + quoted(h.name) + "\n";
        text += "body length     " + std::to_string(in.fileSize - in.bodyOffset) + "\n";
    }
    if (!writeToStandardOutput(text)) return kExitFailed;
    return in.damaged ? kExitFailed : kExitOk;
}

int runEncrypt(const std::string& source, const std::string& destination, const RunOptions& opt) {
    std::uint64_t size = 0;
    if (!readableFile(source, "a file", size)) return kExitFailed;
    std::string storedName = lastComponent(source);
    struct stat st {};
    std::string target = destination;
    if (existence(destination, st) == Existence::Folder)
        target = joinPath(destination, storedName + ".lkf");
    if (!destinationUsable(target, target, opt)) return kExitFailed;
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
    forgetFileFaults();
    {
        ProgressLine progress("encrypting", size, [&out] { out->startWriteback(); });
        ok = pellix::encryptFileAs(source, out->path(), pw.text(), storedName);
    }
    pw.clear();
    if (ok != 1) {
        out->discard();
        say(failureText("encrypt", source, target));
        return kExitFailed;
    }
    int code = finish(*out, target, target, opt);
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
        auto problem = storedNameProblem(name);
        // Found out now rather than by the rename at the end, after the whole container.
        if (std::size_t longest = longestNameIn(destination); !problem && name.size() > longest)
            problem = "it has " + std::to_string(name.size()) + " bytes, and the file system of " +
                      destination + " takes names of up to " + std::to_string(longest);
        if (problem) {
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
    if (!destinationUsable(target, shown, opt)) return kExitFailed;
    if (!cryptoReady()) return kExitFailed;

    Password pw;
    if (!obtainPassword(pw, opt.passwordStdin, PasswordUse::Open)) return kExitFailed;
    auto out = startOutput(target, PendingOutput::Content::Plain);
    if (!out) return kExitFailed;
    std::uint8_t ok = 0;
    forgetFileFaults();
    {
        ProgressLine progress("decrypting", in.fileSize, [&out] { out->startWriteback(); });
        ok = pellix::decryptFile(container, out->path(), pw.text());
    }
    pw.clear();
    if (ok != 1) {
        out->discard();
        say(failureText("decrypt", container, shown));
        return kExitFailed;
    }
    std::uint64_t plain = out->size();
    bool cutShort = bodyCutShort(in, plain);
    if (cutShort && !opt.allowShort) {
        out->discard();
        say(cutShortText(container, in, plain) + "; nothing was written to " + shown +
            " (--allow-short decrypts what there is)");
        return kExitFailed;
    }
    int code = finish(*out, target, shown, opt);
    if (code != kExitOk) return code;
    if (cutShort)
        say("warning: " + cutShortText(container, in, plain) + "; " + shown + " holds what there " +
            "is, the last " + std::to_string(in.header.plainLength - plain) + " bytes are missing");
    if (target != destination) say("wrote " + shown);
    return code;
}

int runCheck(const std::string& container, const RunOptions& opt) {
    Inspection in;
    if (!inspectForBody(container, 511, in)) return kExitFailed;
    if (!cryptoReady()) return kExitFailed;
    Password pw;
    if (!obtainPassword(pw, opt.passwordStdin, PasswordUse::Open)) return kExitFailed;
    forgetFileFaults();
    std::uint8_t ok = pellix::checkPassword(container, pw.text());
    std::uint64_t checkBytes = 1 + passwordLengthUsed(pw);
    pw.clear();
    if (ok != 1) {
        if (auto fault = firstFileFault()) say("cannot read " + container + ": " + fault->reason);
        return kExitFailed;
    }
    std::uint64_t body = in.fileSize - in.bodyOffset;
    std::uint64_t plain = body > checkBytes ? body - checkBytes : 0;
    if (bodyCutShort(in, plain)) {
        say("the password matches, but " + cutShortText(container, in, plain));
        return kExitFailed;
    }
    return writeToStandardOutput(container + ": the password matches\n") ? kExitOk : kExitFailed;
}

}  // namespace lkf
