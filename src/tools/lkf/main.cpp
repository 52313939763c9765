// SPDX-License-Identifier: GPL-3.0-or-later
// lkf: PellixLock's containers on the command line.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "codepage.h"
#include "commands.h"
#ifdef LKF_MOUNT
#include "mount.h"
#endif
#include "manual_pieces.h"
#include "native_host.h"
#include "output.h"
#include "process_secrets.h"
#include "progress.h"
#include "prompter.h"
#include "terminal.h"

#ifndef LKF_VERSION
#define LKF_VERSION "unknown"
#endif

namespace {

// The engine's boxes become lines on standard error; nobody is there to press a button, so each
// box gets its first one.
class StderrPrompter : public pellix::Prompter {
  public:
    pellix::PromptAnswer ask(const pellix::Prompt& p) override {
        lkf::clearProgressLine();
        lkf::writeText(2, "lkf: " + p.text + "\n");
        if (p.buttons.empty()) return pellix::PromptAnswer::Ok;
        switch (p.buttons.front()) {
            case pellix::PromptButton::Cancel:
                return pellix::PromptAnswer::Cancel;
            case pellix::PromptButton::Yes:
                return pellix::PromptAnswer::Yes;
            case pellix::PromptButton::No:
                return pellix::PromptAnswer::No;
            case pellix::PromptButton::Abort:
                return pellix::PromptAnswer::Abort;
            case pellix::PromptButton::Retry:
                return pellix::PromptAnswer::Retry;
            case pellix::PromptButton::Ignore:
                return pellix::PromptAnswer::Ignore;
            case pellix::PromptButton::NoToAll:
                return pellix::PromptAnswer::NoToAll;
            case pellix::PromptButton::YesToAll:
                return pellix::PromptAnswer::YesToAll;
            case pellix::PromptButton::Ok:
                break;
        }
        return pellix::PromptAnswer::Ok;
    }
};

// The page; each line "{name}" takes this system's piece of that name (manual_pieces.h).
const char kManual[] = R"(NAME
    lkf - encrypt, decrypt and inspect PellixLock containers (.lkf files)

SYNOPSIS
    lkf info CONTAINER
    lkf encrypt [--force] [--password-stdin] SOURCE... DESTINATION
    lkf decrypt [--force] [--allow-short] [--password-stdin] CONTAINER... DESTINATION
    lkf check [--password-stdin] CONTAINER
    lkf verify [--password-stdin] PATH...
    lkf rekey [--password-stdin] FOLDER
{mount synopsis}
    lkf --help | --version
    Every command also takes --codepage CP.

DESCRIPTION
    lkf reads and writes the containers that PellixLock keeps in the folder "secure" of a
    Pellix drive, without the drive and without the program. A container holds the name and
    the length of its plain file in the clear and the file's content enciphered under a key
    made from the password. Paths are paths of this machine; messages show them as typed.
{description}

COMMANDS
    info CONTAINER
        Shows the clear header: magic, format version, plain length, name length, the stored
        name as text in the code page used and which code page that is (characters that cannot
        be shown appear as \xNN), the stored name's bytes, and the length of the encrypted
        body. Asks for no password. Exits with 1 when the file is no container or its header
        is damaged, and when standard output cannot be written.

    encrypt SOURCE DESTINATION
        Encrypts the file SOURCE into the container DESTINATION. The name stored in the
        container is the last component of SOURCE in the code page; a name the code page
        cannot hold is refused. When DESTINATION is a folder, the container is written there
        as the file's name with ".lkf" appended. The password is asked twice.

    decrypt CONTAINER DESTINATION
        Decrypts CONTAINER into the file DESTINATION. When DESTINATION is a folder, the file is
        written there under the container's stored name, cut down to the part after its last
{decrypt names}

    check CONTAINER
        Tells whether the password opens CONTAINER, reading only its header and the start of
        its body. Writes nothing to a file. Exits with 1 when standard output cannot be
        written.

    verify PATH...
        Checks containers and folders of them (the secure folder of a drive), reading only
        headers, the first piece of each body and file sizes. One line a file: "good", or
        what is wrong: not a container, header cut short, stored name unusable, content
        shorter or longer than its header says (by how many bytes), the password not opening
        it; in a folder also plain files that are not encrypted, temporary files of an
        interrupted lkf run, and containers with the same stored name. With --password-stdin
        each line of standard input is a password; with several, each container names the one
        it opens under, and those under another one than most are told. Without it everything
        but the password is checked. Exits with 0 when every file is good.

    rekey FOLDER
        Puts every container of FOLDER under a new password. Asks for the old password, then
        twice for the new one (--password-stdin: the old and the new on two lines). The new
        one must have 4 to 16 bytes in the code page. Nothing is changed unless every
        container opens under the old password or already under the new one; the others are
        named. Each container is written anew beside the old one, forced to the disk and put
        in its place in one step; the plain content stays in memory. A container that
        another program replaces or changes while rekey runs is left as that program made it,
        and counted as failed. Temporary files of an interrupted lkf run are removed. Running
        it again with the same passwords finishes an interrupted run.

{mount command}
MANY FILES
    With more than one input, or a folder among the containers, the last argument must be an
    existing folder. The password is asked once. A file that fails is reported and skipped,
    the others are done, and a closing line counts them ("3 decrypted, 1 failed"; exit status
    1 when any failed). Two inputs that would be written under one name are both refused. On
{progress of many}

ONE WRITER AT A TIME
    encrypt, decrypt and rekey hold the folder they write into (FOLDER, DESTINATION, or the
    folder of DESTINATION) for the whole run, through a hidden lock file ".pellixlock.lock"
    there, which names the program and the process holding it and goes when the run ends.
    PellixLock holds the folders it writes the same way. A run that finds its folder held
    waits two seconds, then says who holds it, by program and process number, and exits
    with 3, having changed nothing. info, check and verify only read and take no lock. The
    window's work files (".CD*.part", ".CD*.note") are never taken for containers; lkf's own
    temporary files found in a held folder were left by a run that ended, and rekey removes
    them.

CODE PAGES
    Names and passwords are kept in containers as bytes of the ANSI code page of the Windows
{code pages}

OPTIONS
    --force, -f
        Replace an existing DESTINATION. Without it lkf never replaces a file, not even one
{force}

    --codepage CP
        The code page of names and passwords for this run: 874, 932, 936, 949, 950, 1250 to
        1258 (also cpNNNN, windows-NNNN), or utf-8, which takes names and passwords as their
        bytes (containers of a program that stored UTF-8).

    --allow-short
        For decrypt: decrypts a container that holds less content than its header says (a
        cut-off copy, for instance) as far as it goes, tells how many bytes are missing at
        the end, and exits with 0.

    --password-stdin
{password-stdin}

    --help, -h
        Show this text.

    --version
        Show the version.

PASSWORD
{asked}
    first 16 bytes of a password in the code page count; lkf warns when there are more. An
    empty password is refused, and so is one with a character the code page cannot hold.
    PellixLock itself takes passwords of 4 to 16 bytes of its code page.
{password more}

FILES
{files}

EXIT STATUS
    0   done (check: the password matches)
    1   failed; standard error says why, with the system's reason when a file could not
{system reason}
    2   the command line is wrong
    3   the folder to be written is in use by another program (another lkf run, PellixLock);
        nothing was changed
{exit more}

EXAMPLES
{examples}
)";

// The manual's synopsis of command ("" for all of it), each line without its indent.
std::vector<std::string> synopsis(const std::string& command) {
    std::vector<std::string> lines;
    const std::string page = kManual;
    std::size_t at = page.find("SYNOPSIS\n");
    if (at == std::string::npos) return lines;
    at += 9;
    for (std::size_t end; (end = page.find('\n', at)) != std::string::npos && end > at;
         at = end + 1) {
        std::string line = page.substr(at, end - at);
        line.erase(0, line.find_first_not_of(' '));
        if (command.empty() || line.rfind("lkf " + command + " ", 0) == 0) lines.push_back(line);
    }
    return lines;
}

// What a command takes, said when its paths are missing or too few; the paths given so far in
// given.
std::string whatItTakes(const std::string& command, const std::vector<std::string>& given) {
    if (command == "encrypt" || command == "decrypt") {
        const char* input = command == "encrypt" ? "SOURCE" : "CONTAINER";
        if (given.size() == 1)
            return command + " needs a DESTINATION after " + given.front() +
                   ": where to write it (a file, or an existing folder)";
        return command + " needs one or more " + input + "s and a DESTINATION";
    }
    if (command == "verify") return "verify needs one or more PATHs: containers or folders of them";
    if (command == "rekey") return "rekey needs the FOLDER whose containers are to change password";
    return command + " needs one CONTAINER";
}

// The argument parser's refusal, in the words of the synopsis: what is wrong, then how the
// command is written.
void sayUsageError(const CLI::ParseError& e, CLI::App& app, int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    CLI::App* sub = nullptr;
    for (CLI::App* s : app.get_subcommands({}))
        if (s->get_name() == command) sub = s;
    std::string what;
    if (!sub) {
        if (command.empty())
            what = "a command is needed";
        else if (command[0] == '-')
            what = "unknown option " + command + "; a command comes first";
        else
            what = "unknown command '" + command + "'";
    } else if (std::string text = e.what(); text.find("--codepage") != std::string::npos) {
        what = "--codepage needs a code page, for example --codepage 1251";
    } else if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
        std::vector<std::string> extras = sub->remaining();
        std::string first = extras.empty() ? std::string() : extras.front();
        if (!first.empty() && first[0] == '-')
            what = command + " has no option " + first;
        else if (!first.empty())
            what = whatItTakes(command, {}) + "; '" + first + "' is one too many";
        else
            what = e.what();
    } else if (dynamic_cast<const CLI::RequiredError*>(&e) ||
               dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        std::vector<std::string> given;
        for (int i = 2; i < argc; ++i)
            if (argv[i][0] != '-' || argv[i][1] == '\0') given.push_back(argv[i]);
        what = whatItTakes(command, given);
    } else {
        what = e.what();
    }
    // What was given is the user's own text, in the console's language like every message.
    lkf::writeText(2, "lkf: " + what + "\n");
    const std::vector<std::string> lines = synopsis(sub ? command : "");
    for (std::size_t i = 0; i < lines.size(); ++i)
        std::fprintf(stderr, "%s %s\n", i == 0 ? "usage:" : "      ", lines[i].c_str());
    std::fputs("Try 'lkf --help' for more information.\n", stderr);
}

}  // namespace

int main(int argc, char** argv) {
    // Before any password is read: no core of this process may hold one.
    pellix::keepMemoryPrivate();
    using namespace lkf;
    prepareProcess();
    CLI::App app{"encrypt, decrypt and inspect PellixLock containers", "lkf"};
    app.set_help_flag("-h,--help", "Show the manual");
    app.set_version_flag("--version", std::string("lkf (PellixLock) ") + LKF_VERSION);
    app.require_subcommand(1);
    // "/data/a.txt" is a path on Windows too, not an option.
    app.allow_windows_style_options(false);

    std::string single;
    std::vector<std::string> paths;
    std::string codePage;
    RunOptions opt;
    auto addForce = [&](CLI::App* cmd) {
        cmd->add_flag("-f,--force", opt.force, "Replace an existing destination");
    };
    auto addStdin = [&](CLI::App* cmd, const char* what) {
        cmd->add_flag("--password-stdin", opt.passwordStdin, what);
    };
    auto addCodePage = [&](CLI::App* cmd) {
        cmd->add_option("--codepage", codePage, "The code page of names and passwords");
    };
    const char* firstLine = "Read the password from the first line of standard input";

    auto* info = app.add_subcommand("info", "Show a container's header");
    info->add_option("CONTAINER", single)->required();
    auto* encrypt = app.add_subcommand("encrypt", "Encrypt files into containers");
    encrypt->add_option("PATHS", paths, "SOURCE... DESTINATION")->required()->expected(2, -1);
    auto* decrypt = app.add_subcommand("decrypt", "Decrypt containers into files");
    decrypt->add_option("PATHS", paths, "CONTAINER... DESTINATION")->required()->expected(2, -1);
    decrypt->add_flag("--allow-short", opt.allowShort,
                      "Decrypt a container cut short as far as it goes");
    auto* check = app.add_subcommand("check", "Check the password of a container");
    check->add_option("CONTAINER", single)->required();
    auto* verify = app.add_subcommand("verify", "Check containers and folders of them");
    verify->add_option("PATH", paths)->required()->expected(1, -1);
    auto* rekey = app.add_subcommand("rekey", "Put a folder's containers under a new password");
    rekey->add_option("FOLDER", single)->required();
#ifdef LKF_MOUNT
    bool foreground = false;
    auto* mount = app.add_subcommand("mount", "Show a folder's containers as a read-only file system");
    mount->add_option("PATHS", paths, "SECURE-FOLDER MOUNTPOINT")->required()->expected(2);
    mount->add_flag("-f,--foreground", foreground, "Stay in the foreground");
    addStdin(mount, firstLine);
    addCodePage(mount);
#elif defined(LKF_MOUNT_MISSING)
    // Said before the command line is parsed, so that the reason is not "unknown command".
    if (argc > 1 && std::string(argv[1]) == "mount") {
        std::fputs("lkf: this lkf was built without libfuse3, so it cannot mount a folder; "
                   "install libfuse3-dev and fuse3 and build it again\n",
                   stderr);
        return kExitFailed;
    }
#endif
    for (auto* cmd : {encrypt, decrypt}) addForce(cmd);
    for (auto* cmd : {encrypt, decrypt, check}) addStdin(cmd, firstLine);
    addStdin(verify, "Read the passwords to check, one a line, from standard input");
    addStdin(rekey, "Read the old and the new password from two lines of standard input");
    for (auto* cmd : {info, encrypt, decrypt, check, verify, rekey}) addCodePage(cmd);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return writeToStandardOutput(manual::fill(kManual, manual::kPieces)) ? kExitOk
                                                                          : kExitFailed;
    } catch (const CLI::CallForAllHelp&) {
        return writeToStandardOutput(manual::fill(kManual, manual::kPieces)) ? kExitOk
                                                                          : kExitFailed;
    } catch (const CLI::CallForVersion&) {
        return writeToStandardOutput(std::string("lkf (PellixLock) ") + LKF_VERSION + "\n")
                   ? kExitOk
                   : kExitFailed;
    } catch (const CLI::ParseError& e) {
        sayUsageError(e, app, argc, argv);
        return kExitUsage;
    }
    bool empty = (info->parsed() || check->parsed() || rekey->parsed()) && single.empty();
    for (const auto& p : paths) empty = empty || p.empty();
    if (empty) {
        std::fprintf(stderr,
                     "lkf: an empty path names no file\nTry 'lkf --help' for more "
                     "information.\n");
        return kExitUsage;
    }
    unsigned page = systemCodePage();
    if (!codePage.empty()) {
        auto parsed = pellix::codepage::parse(codePage);
        if (!parsed) {
            std::fprintf(stderr,
                         "lkf: --codepage %s names no code page lkf knows; it takes 874, 932, "
                         "936, 949, 950, 1250 to 1258 (also as cp1251 or windows-1251) and "
                         "utf-8\nTry 'lkf --help' for more information.\n",
                         codePage.c_str());
            return kExitUsage;
        }
        page = *parsed;
    }
    opt.encodings = Encodings(page, localeCharset());

    pellix::installHost(makeNativeHost());
    pellix::installPrompter(std::make_unique<StderrPrompter>());
    pellix::applicationTitle() = "lkf";
#ifdef LKF_MOUNT
    // Before the interrupt clean-up: the mount takes SIGINT, SIGTERM and SIGHUP as the word to
    // unmount, and writes nothing to clean up.
    if (mount->parsed()) return runMount(paths[0], paths[1], foreground, opt);
#endif
    installInterruptCleanup();

    // Only the commands that write: verify, info and check only read, and take no lock. The
    // folder's lock is held for the whole run: what it finds in the folder, and leaves there,
    // is then no other writer's.
    std::unique_ptr<pellix::HostFolderLock> folderLock;
    if (encrypt->parsed() || decrypt->parsed() || rekey->parsed()) {
        const std::string folder = rekey->parsed() ? single : folderWritten(paths.back());
        if (int refused = holdFolder(folder, folderLock); refused != kExitOk) return refused;
        removeLeftoverPlainOutputs();
    }
    if (info->parsed()) return runInfo(single, opt);
    if (check->parsed()) return runCheck(single, opt);
    if (verify->parsed()) return runVerify(paths, opt);
    int result;
    if (rekey->parsed()) {
        result = runRekey(single, opt);
    } else {
        const std::string destination = paths.back();
        paths.pop_back();
        result = encrypt->parsed() ? runEncrypt(paths, destination, opt)
                                   : runDecrypt(paths, destination, opt);
    }
    // From here the lock goes with its file; an interrupt must not remove the next holder's.
    setFolderLockFile("");
    folderLock.reset();
    return result;
}
