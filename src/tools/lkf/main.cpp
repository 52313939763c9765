// lkf: PellixLock's containers on the command line.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "commands.h"
#include "native_host.h"
#include "output.h"
#include "prompter.h"

#ifndef LKF_VERSION
#define LKF_VERSION "unknown"
#endif

namespace {

// The engine's boxes become lines on standard error; nobody is there to press a button, so each
// box gets its first one.
class StderrPrompter : public pellix::Prompter {
  public:
    pellix::PromptAnswer ask(const pellix::Prompt& p) override {
        std::fprintf(stderr, "lkf: %s\n", p.text.c_str());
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
            case pellix::PromptButton::Ok:
                break;
        }
        return pellix::PromptAnswer::Ok;
    }
};

const char kManual[] = R"(NAME
    lkf - encrypt, decrypt and inspect PellixLock containers (.lkf files)

SYNOPSIS
    lkf info CONTAINER
    lkf encrypt [--force] [--password-stdin] SOURCE DESTINATION
    lkf decrypt [--force] [--allow-short] [--password-stdin] CONTAINER DESTINATION
    lkf check [--password-stdin] CONTAINER
    lkf --help | --version

DESCRIPTION
    lkf reads and writes the containers that PellixLock keeps in the folder "secure" of a
    Pellix drive, without the drive and without the program. A container holds the name and
    the length of its plain file in the clear and the file's content enciphered under a key
    made from the password. Paths are paths of this machine; messages show them as typed.

COMMANDS
    info CONTAINER
        Shows the clear header: magic, format version, plain length, name length, stored
        name (bytes that cannot be shown appear as \xNN) and the length of the encrypted
        body. Asks for no password. Exits with 1 when the file is no container or its header
        is damaged, and when standard output cannot be written.

    encrypt SOURCE DESTINATION
        Encrypts the file SOURCE into the container DESTINATION. The name stored in the
        container is the last component of SOURCE. When DESTINATION is a folder, the container
        is written there as the stored name with ".lkf" appended. The password is asked twice.

    decrypt CONTAINER DESTINATION
        Decrypts CONTAINER into the file DESTINATION. When DESTINATION is a folder, the file is
        written there under the container's stored name, cut down to the part after its last
        '\', '/' or ':'. Refused before anything is written are names that are empty,
        consist of dots only, hold control characters (bytes 0x01 to 0x1F and 0x7F) or have
        512 bytes or more, and names longer than the folder's file system takes (255 bytes on
        most); give a file name instead of the folder to decrypt such a container. A
        container that holds less content than its header says is refused as damaged, unless
        --allow-short is given.

    check CONTAINER
        Tells whether the password opens CONTAINER, reading only its header and the start of
        its body. Writes nothing to a file. Exits with 1 when standard output cannot be
        written.

OPTIONS
    --force, -f
        Replace an existing DESTINATION. Without it lkf never replaces a file, not even one
        that appears while it works. Only a regular file is replaced; a symbolic link is
        replaced as a link, and what it leads to is left alone. A folder, FIFO, socket or
        device at DESTINATION is refused and left as it was, --force or not.

    --allow-short
        For decrypt: decrypts a container that holds less content than its header says (a
        cut-off copy, for instance) as far as it goes, tells how many bytes are missing at
        the end, and exits with 0.

    --password-stdin
        Take the password from the first line of standard input (the line end is not part of
        it) instead of asking at the terminal. encrypt then reads it once.

    --help, -h
        Show this text.

    --version
        Show the version.

PASSWORD
    Without --password-stdin lkf asks on the terminal ("Password: ") without echo. Only the
    first 16 bytes of a password count; lkf warns when there are more. An empty password is
    refused. PellixLock itself takes passwords of 4 to 16 characters.

FILES
    SOURCE and CONTAINER must be regular files (or links to one); a folder, FIFO, socket or
    device is refused and never opened.

    The output is written to a temporary file ".lkf-*.part", created for its owner only beside
    DESTINATION, and renamed into place when it is complete. When a run fails or is
    interrupted, the temporary file is removed, and a partly decrypted one is overwritten with
    zeros first: nothing is left at DESTINATION.

    On a terminal, a progress line is shown for files of 64 MiB and more.

EXIT STATUS
    0   done (check: the password matches)
    1   failed; standard error says why, with the system's reason when a file could not
        be opened, read, written, synced or renamed ("No space left on device")
    2   the command line is wrong

EXAMPLES
    lkf info report.doc.lkf
    lkf encrypt report.doc /media/usb/secure/
    lkf decrypt /media/usb/secure/report.doc.lkf ~/restored/
    printf '%s\n' "$PASSWORD" | lkf check --password-stdin report.doc.lkf
)";

}  // namespace

int main(int argc, char** argv) {
    using namespace lkf;
    prepareProcess();
    CLI::App app{"encrypt, decrypt and inspect PellixLock containers", "lkf"};
    app.set_help_flag("-h,--help", "Show the manual");
    app.set_version_flag("--version", std::string("lkf (PellixLock) ") + LKF_VERSION);
    app.require_subcommand(1);
    // "/data/a.txt" is a path on Windows too, not an option.
    app.allow_windows_style_options(false);

    std::string first, second;
    RunOptions opt;
    auto addForce = [&](CLI::App* cmd) {
        cmd->add_flag("-f,--force", opt.force, "Replace an existing destination");
    };
    auto addStdin = [&](CLI::App* cmd) {
        cmd->add_flag("--password-stdin", opt.passwordStdin,
                      "Read the password from the first line of standard input");
    };

    auto* info = app.add_subcommand("info", "Show a container's header");
    info->add_option("CONTAINER", first)->required();
    auto* encrypt = app.add_subcommand("encrypt", "Encrypt a file into a container");
    encrypt->add_option("SOURCE", first)->required();
    encrypt->add_option("DESTINATION", second)->required();
    addForce(encrypt);
    addStdin(encrypt);
    auto* decrypt = app.add_subcommand("decrypt", "Decrypt a container into a file");
    decrypt->add_option("CONTAINER", first)->required();
    decrypt->add_option("DESTINATION", second)->required();
    addForce(decrypt);
    decrypt->add_flag("--allow-short", opt.allowShort,
                      "Decrypt a container cut short as far as it goes");
    addStdin(decrypt);
    auto* check = app.add_subcommand("check", "Check the password of a container");
    check->add_option("CONTAINER", first)->required();
    addStdin(check);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return writeToStandardOutput(kManual) ? kExitOk : kExitFailed;
    } catch (const CLI::CallForAllHelp&) {
        return writeToStandardOutput(kManual) ? kExitOk : kExitFailed;
    } catch (const CLI::CallForVersion&) {
        return writeToStandardOutput(std::string("lkf (PellixLock) ") + LKF_VERSION + "\n")
                   ? kExitOk
                   : kExitFailed;
    } catch (const CLI::ParseError& e) {
        std::string command = argc > 1 ? argv[1] : "";
        bool known = command.empty() || command[0] == '-';
        for (const auto* sub : app.get_subcommands({})) known = known || sub->get_name() == command;
        if (known)
            std::fprintf(stderr, "lkf: %s\n", e.what());
        else
            std::fprintf(stderr, "lkf: unknown command '%s'\n", command.c_str());
        std::fputs("Try 'lkf --help' for more information.\n", stderr);
        return kExitUsage;
    }
    bool twoPaths = encrypt->parsed() || decrypt->parsed();
    if (first.empty() || (twoPaths && second.empty())) {
        std::fprintf(stderr,
                     "lkf: an empty path names no file\nTry 'lkf --help' for more "
                     "information.\n");
        return kExitUsage;
    }

    pellix::installHost(makeNativeHost());
    pellix::installPrompter(std::make_unique<StderrPrompter>());
    pellix::applicationTitle() = "lkf";
    installInterruptCleanup();

    if (info->parsed()) return runInfo(first);
    if (encrypt->parsed()) return runEncrypt(first, second, opt);
    if (decrypt->parsed()) return runDecrypt(first, second, opt);
    return runCheck(first, opt);
}
