// SPDX-License-Identifier: GPL-3.0-or-later
// lkf: PellixLock's containers on the command line.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "src/platform/codepage.h"
#include "src/tools/lkf/command_support.h"
#include "src/tools/lkf/commands.h"
#ifdef LKF_MOUNT
#include "src/tools/lkf/mount/mount.h"
#endif
#include "src/tools/lkf/manual.h"
#include "src/tools/lkf/manual_text.h"
#include "src/tools/lkf/native_host.h"
#include "src/tools/lkf/output.h"
#include "src/platform/process_secrets.h"
#include "src/tools/lkf/progress.h"
#include "src/platform/prompter.h"
#include "src/tools/lkf/terminal.h"

#ifndef LKF_VERSION
#define LKF_VERSION "unknown"
#endif

namespace {

// The engine's boxes become lines on standard error; nobody is there to press a button, so each
// box gets its first one. Said as lkf's own messages are, so that a worker's box comes in the
// order of the run's files too.
class StderrPrompter : public pellix::Prompter {
  public:
    pellix::PromptAnswer ask(const pellix::Prompt& p) override {
        lkf::say(p.text);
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

// The page of this system, made once from the manual's one text.
const std::string& manualPage() {
#ifdef LKF_MANUAL_WINDOWS
    static const std::string page = lkf::manual::page(kManualSource, lkf::manual::System::Windows);
#else
    static const std::string page = lkf::manual::page(kManualSource, lkf::manual::System::Posix);
#endif
    return page;
}

// What --help shows: after a command, the part of the page that tells of it.
std::string helpFor(int argc, char** argv) {
    if (argc > 2 && argv[1][0] != '-') {
        std::string part = lkf::manual::commandPage(manualPage(), argv[1]);
        if (!part.empty()) return part;
    }
    return manualPage();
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
    const std::vector<std::string> lines =
        lkf::manual::synopsis(manualPage(), sub ? command : "");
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
    for (auto* cmd : {encrypt, decrypt, verify, rekey})
        cmd->add_option("-j,--jobs", opt.jobs, "How many files go at once")
            ->check(CLI::Range(1u, 1024u));
    for (auto* cmd : {encrypt, decrypt, check}) addStdin(cmd, firstLine);
    addStdin(verify, "Read the passwords to check, one a line, from standard input");
    addStdin(rekey, "Read the old and the new password from two lines of standard input");
    for (auto* cmd : {info, encrypt, decrypt, check, verify, rekey}) addCodePage(cmd);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return writeToStandardOutput(helpFor(argc, argv)) ? kExitOk : kExitFailed;
    } catch (const CLI::CallForAllHelp&) {
        return writeToStandardOutput(helpFor(argc, argv)) ? kExitOk : kExitFailed;
    } catch (const CLI::CallForVersion&) {
        return writeToStandardOutput(std::string("lkf (PellixLock) ") + LKF_VERSION + "\n")
                   ? kExitOk
                   : kExitFailed;
    } catch (const CLI::ParseError& e) {
        sayUsageError(e, app, argc, argv);
        return kExitUsage;
    }
    // The parser's own copies of the paths, which paths holds now: a run of many files need not
    // keep each path twice.
    for (CLI::App* cmd : {encrypt, decrypt})
        if (CLI::Option* given = cmd->get_option_no_throw("PATHS")) given->clear();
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
        result = encrypt->parsed() ? runEncrypt(std::move(paths), destination, opt)
                                   : runDecrypt(paths, destination, opt);
    }
    // From here the lock goes with its file; an interrupt must not remove the next holder's.
    setFolderLockFile("");
    folderLock.reset();
    return result;
}
