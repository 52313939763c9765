// SPDX-License-Identifier: GPL-3.0-or-later
// verify and rekey: the commands for a whole secure folder.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "src/tools/lkf/command_support.h"
#include "src/platform/folder_lock.h"
#include "src/core/folder_rekey.h"
#include "src/core/folder_verify.h"
#include "src/core/password_change.h"
#include "src/tools/lkf/names.h"
#include "src/tools/lkf/native_host.h"
#include "src/tools/lkf/progress.h"

namespace lkf {

namespace {

// verify takes at most this many passwords from standard input; a secure folder has one.
constexpr std::size_t kMostPasswords = 64;

// The passwords for verify, one a line of standard input.
bool readPasswords(const RunOptions& opt, std::vector<std::unique_ptr<Password>>& out) {
    for (;;) {
        auto pw = std::make_unique<Password>();
        bool tooLong = false;
        if (!pw->readLine(STDIN_FILENO, tooLong) && !tooLong) {
            if (errno) {
                say(std::string("cannot read the passwords from standard input: ") +
                    std::strerror(errno));
                return false;
            }
            break;
        }
        const std::string which = "password " + std::to_string(out.size() + 1);
        if (tooLong || pw->size() == 0 || std::memchr(pw->text(), '\0', pw->size())) {
            say(which + " on standard input is " +
                (tooLong ? "too long" : pw->size() == 0 ? "empty" : "holding a NUL byte"));
            return false;
        }
        if (out.size() == kMostPasswords) {
            say("verify takes at most " + std::to_string(kMostPasswords) + " passwords");
            return false;
        }
        if (!passwordInCodePage(*pw, opt.encodings, PasswordUse::Open, which)) return false;
        out.push_back(std::move(pw));
    }
    if (out.empty()) {
        say("no password on standard input");
        return false;
    }
    return true;
}

struct Finding {
    std::string path;
    std::vector<std::string> problems;
    std::optional<std::size_t> password;  // which of the passwords given opens it
    std::optional<std::string> name;      // the file name it would be restored under
    bool check = false;                   // a container for the core to check
    bool inFolder = false;
};

std::string plural(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What verify says of one file from the core's check of its header, its password check and its
// length.
void describeCheck(const pellix::core::ContainerCheck& c, bool inFolder, const RunOptions& opt,
                   std::size_t passwords, Finding& f) {
    using pellix::core::ContainerFinding;
    switch (c.finding) {
        case ContainerFinding::Unreadable:
            f.problems.push_back("cannot read " + c.path + ": " + c.fault.reason);
            return;
        case ContainerFinding::NotContainer:
            f.problems.push_back(inFolder ? "not encrypted: a plain file among the containers"
                                          : "not a container");
            return;
        case ContainerFinding::HeaderCutShort:
            f.problems.push_back("header cut short (" + std::to_string(c.header.fileSize) +
                                 " of " + std::to_string(pellix::kHeaderFixedSize) + " bytes)");
            return;
        case ContainerFinding::NameCutShort:
            f.problems.push_back("header cut short: the stored name of " +
                                 plural(c.header.nameLength, "byte", "bytes") +
                                 " runs past the end of the file");
            return;
        default:
            break;
    }
    Inspection in;
    in.status = c.status;
    in.header = c.header;
    RestoredName name = restoredName(in, opt.encodings, folderPart(c.path));
    if (name.problem)
        f.problems.push_back("stored name " + inQuotes(name.text) + " unusable (" + *name.problem +
                             ")");
    else
        f.name = name.local;

    switch (c.finding) {
        case ContainerFinding::NoBody:
            f.problems.push_back("nothing follows the header, not even the password check");
            return;
        case ContainerFinding::CheckUnreadable:
            f.problems.push_back("cannot be read: " + c.fault.reason);
            return;
        case ContainerFinding::OtherPassword:
            f.problems.push_back(passwords == 1 ? "the password given does not open it"
                                                : "none of the " + std::to_string(passwords) +
                                                      " passwords given opens it");
            break;
        default:
            break;
    }
    f.password = c.password;
    const std::string least = c.lengthExact ? "" : "at least ";
    if (c.length == pellix::core::BodyLength::Shorter)
        f.problems.push_back("content shorter than its header says, by " + least +
                             plural(c.lengthBy, "byte", "bytes"));
    else if (c.length == pellix::core::BodyLength::Longer)
        f.problems.push_back("content longer than its header says, by " + least +
                             plural(c.lengthBy, "byte", "bytes"));
}

// The size of the file a rekey's worker is on, for the run's progress line.
thread_local std::uint64_t workerFileSize = 0;

// The core's rekey on lkf's outputs: staged beside the container, forced to the disk and put in
// its place in one step, and removed when a run is interrupted.
class LkfRekeyFiles final : public pellix::core::RekeyFiles {
  public:
    std::optional<std::string> stamp(const std::string& path) override {
        const std::optional<FileStamp> s = stampOf(path);
        if (!s) return std::nullopt;
        return std::to_string(s->device) + ":" + std::to_string(s->node) + ":" +
               std::to_string(s->size) + ":" + std::to_string(s->modified);
    }
    std::unique_ptr<Staged> stage(const std::string& container,
                                  pellix::core::Fault& fault) override {
        auto out = startOutput(container, PendingOutput::Content::Container);
        if (!out) {
            fault = {pellix::core::Step::Stage, container, ""};
            return nullptr;
        }
        return std::make_unique<Output>(container, std::move(out), folders_);
    }
    void finish() override { syncFolders(folders_); }

  private:
    class Output final : public Staged {
      public:
        Output(std::string container, std::unique_ptr<PendingOutput> out,
               std::set<std::string>& folders)
            : container_(std::move(container)), out_(std::move(out)), folders_(folders) {}
        std::string path() const override { return out_->path(); }
        void startWriteback() override { out_->startWriteback(); }
        void discard() override { out_->discard(); }
        Commit commit(const std::string& expected, pellix::core::Fault& fault) override {
            // The stamp the rekey took before it first read the container.
            if (const std::optional<FileStamp> planned = parse(expected)) out_->replaceOnly(*planned);
            // The copy holds container bytes only: when it is discarded for a changed
            // container nothing of the plain text is left behind.
            const int e = out_->commit(true, false);
            if (e == kDestinationChanged) return Commit::Changed;
            if (reportCommit(e, *out_, container_, container_, &folders_) != kExitOk) {
                fault = {pellix::core::Step::Commit, container_, e ? std::strerror(e) : ""};
                return Commit::Failed;
            }
            return Commit::Done;
        }

      private:
        static std::optional<FileStamp> parse(const std::string& text) {
            FileStamp s;
            unsigned long long device = 0, node = 0, size = 0;
            long long modified = 0;
            if (std::sscanf(text.c_str(), "%llu:%llu:%llu:%lld", &device, &node, &size,
                            &modified) != 4)
                return std::nullopt;
            s.device = device;
            s.node = node;
            s.size = size;
            s.modified = modified;
            return s;
        }
        std::string container_;
        std::unique_ptr<PendingOutput> out_;
        std::set<std::string>& folders_;
    };
    std::set<std::string> folders_;
};

}  // namespace

int runVerify(const std::vector<std::string>& paths, const RunOptions& opt) {
    std::vector<std::unique_ptr<Password>> passwords;
    if (opt.passwordStdin && !readPasswords(opt, passwords)) return kExitFailed;
    if (!passwords.empty() && !cryptoReady()) return kExitFailed;

    std::vector<Finding> findings;
    std::vector<std::pair<std::size_t, std::size_t>> folders;  // [first, end) of each folder
    bool unreadable = false;
    for (const std::string& path : paths) {
        const Existence kind = existence(path);
        if (kind != Existence::Folder) {
            Finding f;
            f.path = path;
            if (kind == Existence::File)
                f.check = true;
            else if (kind == Existence::Missing)
                f.problems.push_back(std::string("cannot be read: ") + std::strerror(ENOENT));
            else
                f.problems.push_back("not a regular file");
            findings.push_back(std::move(f));
            continue;
        }
        std::vector<std::string> names;
        if (!folderEntries(path, names)) {
            unreadable = true;
            continue;
        }
        const std::size_t first = findings.size();
        for (const std::string& name : names) {
            Finding f;
            f.path = joinPath(path, name);
            // Sub-folders and other entries are nothing the program keeps there.
            if (existence(f.path) != Existence::File) continue;
            if (isTemporaryOutputName(name)) {
                f.problems.push_back("a temporary file left by an interrupted lkf run");
            } else if (name == pellix::core::kChangeRecordName ||
                       name == pellix::core::kChangeRecordNext) {
                f.problems.push_back("the record of a change of password left unfinished: the "
                                     "containers are under two passwords until the PellixLock "
                                     "window finishes it");
            } else if (pellix::isWindowWorkName(name)) {
                // The note beside a staged container goes with it; the container is told.
                if (name.size() > 5 && name.compare(name.size() - 5, 5, ".note") == 0) continue;
                f.problems.push_back("a work file of the PellixLock window, not yet in place: "
                                     "being written, or left by a run that was stopped (the "
                                     "window settles it when it next opens the folder)");
            } else {
                f.check = f.inFolder = true;
            }
            findings.push_back(std::move(f));
        }
        folders.emplace_back(first, findings.size());
    }

    // The containers are checked side by side; what is said of them follows the order of the
    // listing all the same.
    std::vector<std::string> toCheck;
    for (const Finding& f : findings)
        if (f.check) toCheck.push_back(f.path);
    std::vector<const char*> texts;
    for (const auto& pw : passwords) texts.push_back(pw->text());
    const std::vector<pellix::core::ContainerCheck> checks =
        pellix::core::checkContainers(toCheck, texts, workersFor(toCheck.size(), opt.jobs));
    std::size_t next = 0;
    for (Finding& f : findings)
        if (f.check) describeCheck(checks[next++], f.inFolder, opt, passwords.size(), f);

    // Within a folder, two containers restored under one name would overwrite each other.
    for (auto [first, end] : folders) {
        std::map<std::string, std::vector<std::size_t>> byName;
        for (std::size_t i = first; i < end; ++i)
            if (findings[i].name) byName[*findings[i].name].push_back(i);
        for (const auto& [name, group] : byName) {
            if (group.size() < 2) continue;
            for (std::size_t i : group) {
                std::string others;
                for (std::size_t j : group)
                    if (j != i) others += (others.empty() ? "" : ", ") + findings[j].path;
                findings[i].problems.push_back("its stored name " + inQuotes(name) +
                                               " is also that of " + others);
            }
        }
    }
    // A folder is under one password: the containers that the most of them open under are
    // right, any others are under a password different from theirs.
    if (passwords.size() > 1) {
        std::vector<std::size_t> count(passwords.size());
        for (const Finding& f : findings)
            if (f.password) ++count[*f.password];
        const std::size_t usual = static_cast<std::size_t>(
            std::max_element(count.begin(), count.end()) - count.begin());
        for (Finding& f : findings)
            if (f.password && *f.password != usual)
                f.problems.push_back("under password " + std::to_string(*f.password + 1) +
                                     ", not password " + std::to_string(usual + 1) +
                                     " as the others");
    }

    std::string text;
    std::size_t bad = 0;
    for (const Finding& f : findings) {
        text += f.path + ": ";
        if (f.problems.empty()) {
            text += "good";
            if (passwords.size() > 1) text += ", under password " + std::to_string(*f.password + 1);
        } else {
            ++bad;
            for (std::size_t k = 0; k < f.problems.size(); ++k)
                text += (k ? "; " : "") + f.problems[k];
        }
        text += "\n";
    }
    text += plural(findings.size(), "file", "files") + " checked, " +
            (bad ? plural(bad, "with a problem", "with problems") : std::string("all good")) +
            (passwords.empty() ? " (the password was not checked)" : "") + "\n";
    if (!writeToStandardOutput(text)) return kExitFailed;
    return bad || unreadable ? kExitFailed : kExitOk;
}

int runRekey(const std::string& folder, const RunOptions& opt) {
    if (!isFolder(folder)) {
        say(folder + " is no folder; rekey re-encrypts the containers of a folder");
        return kExitFailed;
    }
    std::vector<std::string> names;
    if (!folderEntries(folder, names)) return kExitFailed;
    std::vector<std::string> containers, leftovers;
    for (const std::string& name : names) {
        std::string path = joinPath(folder, name);
        if (existence(path) != Existence::File) continue;
        // The window's work files are its own to settle, whatever they hold.
        if (isTemporaryOutputName(name))
            leftovers.push_back(path);
        else if (!pellix::isWindowWorkName(name) && pellix::isEncryptedFile(path))
            containers.push_back(path);
    }
    if (containers.empty()) {
        say("the folder " + folder + " holds no container");
        return kExitFailed;
    }
    if (!cryptoReady()) return kExitFailed;

    Password oldPw, newPw;
    if (!obtainPassword(oldPw, opt.passwordStdin, PasswordUse::Open,
                        {"Old password: ", "", "old password"}) ||
        !passwordInCodePage(oldPw, opt.encodings, PasswordUse::Open, "old password"))
        return kExitFailed;
    if (!obtainPassword(newPw, opt.passwordStdin, PasswordUse::Encrypt,
                        {"New password: ", "Repeat new password: ", "new password"}) ||
        !passwordInCodePage(newPw, opt.encodings, PasswordUse::Encrypt, "new password", false))
        return kExitFailed;
    // The program's rules, so that the program can still open the folder.
    if (newPw.size() < 4 || newPw.size() > pellix::kMaxPasswordBytes) {
        say("the new password has " + plural(newPw.size(), "byte", "bytes") +
            (opt.encodings.asBytes() ? "" : " in " + opt.encodings.codePageName()) +
            "; PellixLock takes passwords of 4 to 16");
        return kExitFailed;
    }

    // Nothing is changed unless every container can be brought under the new password, so
    // that the folder never ends up under three.
    LkfRekeyFiles files;
    const pellix::core::RekeyPlan plan =
        pellix::core::planRekey(containers, oldPw.text(), newPw.text(), files);
    if (!plan.neither.empty()) {
        std::string list;
        for (const pellix::core::Fault& n : plan.neither)
            list += "\n    " + n.path + (n.reason.empty() ? "" : " (" + n.reason + ")");
        say("nothing was changed: " +
            plural(plan.neither.size(), "container opens", "containers open") +
            " under neither password:" + list);
        return kExitFailed;
    }
    // The folder's lock is held: no live lkf run is writing these.
    for (const std::string& path : leftovers) {
        if (::unlink(path.c_str()) == 0)
            say("removed " + path + ", a temporary file of an interrupted lkf run");
    }

    pellix::core::RekeyResult result;
    {
        RunProgress progress("re-encrypting", plan.toDo.size(), plan.bytes);
        pellix::core::RekeyOptions options;
        options.workers = workersFor(plan.toDo.size(), opt.jobs);
        const bool onWorkers = options.workers > 1;
        // With workers, each container's messages, made on its worker's thread; said when its
        // turn comes.
        std::vector<std::vector<std::string>> held(onWorkers ? plan.toDo.size() : 0);
        std::size_t current = 0;
        options.onWorker = [&](std::size_t i, const std::function<void()>& work) {
            MessagesHeld into(held[i]);
            work();
        };
        pellix::core::RekeyEvents events;
        events.next = [&](const std::string&, std::size_t n, std::size_t) {
            current = n - 1;
            if (onWorkers)
                for (const std::string& text : held[current]) say(text);
        };
        events.startFile = [&](std::uint64_t size, const std::function<void()>& writeback) {
            if (onWorkers) {
                workerFileSize = size;
                progress.workerStart(writeback);
            } else {
                progress.startFile(size, writeback);
            }
        };
        events.endFile = [&] {
            if (onWorkers)
                progress.workerEnd(workerFileSize);
            else
                progress.endFile();
        };
        // An interrupt stops the engines; nothing more is committed, and every staged copy goes.
        events.cancelled = [] { return interruptPending(); };
        events.changed = [](const std::string& path) {
            say(path + " changed while rekey ran; it was left as it is");
        };
        // A staged output that could not be made or committed has told why already.
        events.failed = [&](const pellix::core::Fault& fault) {
            if (fault.step == pellix::core::Step::Reencrypt)
                say(failureText("re-encrypt", fault.path, fault.path, fault.engine) +
                    "; it is still under the old password");
        };
        // Until every worker has ended, an interrupt may not end the process: a worker may be
        // making a staged copy the calling thread has not seen yet.
        std::optional<RunHold> hold;
        if (onWorkers) hold.emplace();
        result = pellix::core::rekeyContainers(plan, oldPw.text(), newPw.text(), files, events,
                                               options);
    }
    say(plural(result.done, "container", "containers") + " re-encrypted, " +
        std::to_string(plan.already) + " already under the new password" +
        (result.failed ? ", " + std::to_string(result.failed) + " failed (run rekey again)" : ""));
    return result.failed ? kExitFailed : kExitOk;
}

}  // namespace lkf
