// SPDX-License-Identifier: GPL-3.0-or-later
// lkf as its users meet it: a child process in a scratch folder, its exit code, its messages and
// every file it leaves behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/child_process.h"
#include "tests/support/temp_pc.h"

#include "tests/tools/lkf_fixture.h"

namespace {

using namespace lkf::test;

TEST_F(LkfTool, EncryptGivesTheReferenceContainersAndDecryptGivesThePlainFilesBack) {
    auto rows = manifest();
    // A manifest that was read only in part would otherwise pass with fewer cases.
    ASSERT_GE(rows.size(), 7u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.container);
        // Encrypting stores the source's own name. Were it another than the one in the reference
        // container, the two files could not be equal byte for byte.
        ASSERT_EQ(row.plain, row.storedName) << "the plain file is encrypted under its own name";
        const std::string dir = "run-" + row.plain;
        fs::create_directories(root_ / dir / "out");
        Outcome enc = lkf(
            {"encrypt", "--password-stdin", (vectors() / row.plain).string(), dir + "/made.lkf"},
            row.password + "\n");
        ASSERT_EQ(enc.exitCode, 0) << enc.err;
        // The whole file is compared: the same content, name and password must give exactly the
        // reference container, header included.
        EXPECT_EQ(read(dir + "/made.lkf"), vector(row.container));
        // Checks both directions: the warning has to come with a password longer than 16 bytes and
        // must stay away with one that fits.
        EXPECT_EQ(contains(enc.err, "only the first 16"), row.password.size() > 16) << enc.err;

        Outcome dec =
            lkf({"decrypt", "--password-stdin", (vectors() / row.container).string(), dir + "/out"},
                row.password + "\n");
        ASSERT_EQ(dec.exitCode, 0) << dec.err;
        EXPECT_EQ(read(dir + "/out/" + row.storedName), vector(row.plain));
        EXPECT_EQ(fs::directory_entry(root_ / dir / "out").is_directory(), true);
        // The two entries are made.lkf and out. A third would be something lkf left behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(root_ / dir), fs::directory_iterator()), 2)
            << "no temporary file is left beside the outputs";
    }
}

TEST_F(LkfTool, EncryptStoresTheLastComponentAndShowsPathsAsTyped) {
    write("sub/dir/report.txt", "quarterly figures");
    fs::create_directories(root_ / "box");
    Outcome enc = lkf({"encrypt", "--password-stdin", "sub/dir/report.txt", "box"}, "abcd\n");
    ASSERT_EQ(enc.exitCode, 0) << enc.err;
    ASSERT_TRUE(exists("box/report.txt.lkf")) << "a folder destination gets name + .lkf";
    Outcome info = lkf({"info", "box/report.txt.lkf"});
    // The folders in front of the file name must not get into the container; info reads back what
    // was stored.
    EXPECT_TRUE(contains(info.out, "stored name     \"report.txt\" (cp1252)\n")) << info.out;

    // The odd ./ in the middle has to come back in the message as it was typed, not tidied away.
    Outcome missing = lkf({"encrypt", "--password-stdin", "sub/./nope.txt", "x.lkf"}, "abcd\n");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(contains(missing.err, "sub/./nope.txt")) << missing.err;
    Outcome folder = lkf({"encrypt", "--password-stdin", "sub", "x.lkf"}, "abcd\n");
    EXPECT_EQ(folder.exitCode, 1);
    EXPECT_TRUE(contains(folder.err, "sub is a folder")) << folder.err;
    Outcome noFolder =
        lkf({"encrypt", "--password-stdin", "sub/dir/report.txt", "gone/x.lkf"}, "abcd\n");
    EXPECT_EQ(noFolder.exitCode, 1);
    EXPECT_TRUE(contains(noFolder.err, "gone/")) << noFolder.err;
    // One look for the whole row of failures above: none may have made its output, nor the folder
    // that was missing.
    EXPECT_FALSE(exists("x.lkf"));
    EXPECT_FALSE(exists("gone"));
}

TEST_F(LkfTool, JoinsAFolderAndAFileNameWithOneSeparatorInWhatItSaysAndWrites) {
    write("a.txt", vector("a.txt"));
    write("a.txt.lkf", vector("a.txt.lkf"));
    fs::create_directories(root_ / "out");
    const std::string absolute = (root_ / "out").string();
    struct Case {
        std::string typed;
        std::string joined;  // the folder as messages show it, with its separator
    };
    // Relative and absolute folders, with no, one or several separators at the end. The one that
    // names the current folder keeps its ./ in front, as just the end is the join.
    const Case cases[] = {
        {"out", "out/"},
        {"out/", "out/"},
        {"out//", "out/"},
        {"./out///", "./out/"},
        {absolute + "//", absolute + "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Outcome enc = lkf({"encrypt", "--password-stdin", "a.txt", c.typed}, "abcd\n");
        EXPECT_EQ(enc.exitCode, 0) << enc.err;
        // Compared in full, so a second line or a doubled separator on standard error fails too.
        EXPECT_EQ(enc.err, "lkf: wrote " + c.joined + "a.txt.lkf\n");
        Outcome dec = lkf({"decrypt", "--password-stdin", "a.txt.lkf", c.typed}, "abcd\n");
        EXPECT_EQ(dec.exitCode, 0) << dec.err;
        EXPECT_EQ(dec.err, "lkf: wrote " + c.joined + "a.txt\n");
        // verify finds the container by itself in the folder, so this covers the path it puts
        // together and not one that was typed.
        Outcome listed = lkf({"verify", c.typed});
        EXPECT_TRUE(contains(listed.out, c.joined + "a.txt.lkf: good\n")) << listed.out;
        EXPECT_TRUE(read("out/a.txt.lkf") == vector("a.txt.lkf"));
        EXPECT_TRUE(read("out/a.txt") == vector("a.txt"));
        // Without --force the next case would be refused because of the files this one wrote.
        fs::remove(root_ / "out" / "a.txt.lkf");
        fs::remove(root_ / "out" / "a.txt");
    }
}

TEST_F(LkfTool, DecryptIntoAFolderWritesOnlyUnderTheLastComponentOfTheStoredName) {
    // The cases below use this one good container and exchange its stored name, so the name alone
    // decides what happens.
    const std::string a = vector("a.txt.lkf");
    fs::create_directories(root_ / "place" / "out");
    // Asks the file system that will hold the output for its limit, because the expected message
    // quotes that number.
    const long longest = ::pathconf((root_ / "place" / "out").c_str(), _PC_NAME_MAX);
    ASSERT_GT(longest, 0);
    // tooLong is one byte longer than the limit and must itself stay below 512 bytes, or the other
    // rule would answer first. With a limit of 255 it has 256 bytes.
    ASSERT_LT(longest, 511) << "the limit is checked below the 512-byte rule";
    const std::string fits(static_cast<std::size_t>(longest), 'm');
    const std::string tooLong(static_cast<std::size_t>(longest) + 1, 'm');
    struct Case {
        std::string stored;
        std::string written;  // "" when the name is refused
        // The text expected unless a case brings its own; cases that give just two values take it.
        std::string said = "cannot be used as a file name";
    };
    const std::string control = "cannot be used as a file name (it holds control characters)";
    const std::string limit = "has " + std::to_string(tooLong.size()) +
                              " bytes, and the file system of place/out takes names of up to " +
                              std::to_string(longest);
    // Backslash, slash and a drive's colon all end the folder part, so d:c.txt is written as
    // c.txt. What is refused is the last component: control characters in the folder part do no
    // harm, as in the case that ends in fine.txt, while dir\.. ends in a name that cannot be used.
    const std::vector<Case> cases = {
        {"report.doc", "report.doc"},
        {"..\\..\\evil.txt", "evil.txt"},
        {"C:\\Users\\x\\b.txt", "b.txt"},
        {"d:c.txt", "c.txt"},
        {"../up.txt", "up.txt"},
        {"/etc/passwd-copy", "passwd-copy"},
        {"ctl\x01\\tab\there\\fine.txt", "fine.txt"},
        {fits, fits},
        {"esc\x1b[2J.txt", "", control},
        {"tab\there.txt", "", control},
        {"line\nbreak.txt", "", control},
        {"del\x7f.txt", "", control},
        {"\x1f", "", control},
        {"dir\\" + tooLong, "", limit},
        {"", ""},
        {".", ""},
        {"..", ""},
        {"...", ""},
        {"dir\\..", ""},
        {"dir/", ""},
        {"C:", ""},
        {std::string(600, 'n'), "", "512 bytes or more"},
        {std::string("nul\0byte", 8), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("stored name of " + std::to_string(c.stored.size()) +
                     " bytes: " + c.stored.substr(0, 40));
        // Each case starts from a container written anew under the same file name, so the cases do
        // not depend on one another.
        write("c.lkf", withStoredName(a, c.stored));
        auto before = tree();
        Outcome o = lkf({"decrypt", "--password-stdin", "c.lkf", "place/out"}, "abcd\n");
        auto after = tree();
        if (c.written.empty()) {
            EXPECT_EQ(o.exitCode, 1);
            EXPECT_TRUE(contains(o.err, c.said)) << o.err;
            // Compares the whole scratch folder, so a file written outside place/out by a stored
            // name such as ../up.txt would show here.
            EXPECT_EQ(after, before);
        } else {
            ASSERT_EQ(o.exitCode, 0) << o.err;
            EXPECT_EQ(o.err.find('\x1b'), std::string::npos) << "names are shown escaped";
            // The tree expected afterwards is the one before plus exactly this file with exactly
            // this content.
            before["place/out/" + c.written] = vector("a.txt");
            EXPECT_EQ(after, before);
            fs::remove(root_ / "place" / "out" / c.written);
        }
    }
    // A file name given in place of the folder is used whatever the stored one holds.
    for (const std::string& stored : {std::string("esc\x1b[2J.txt"), "dir\\" + tooLong}) {
        write("c.lkf", withStoredName(a, stored));
        Outcome o = lkf({"decrypt", "--password-stdin", "c.lkf", "place/named.txt"}, "abcd\n");
        ASSERT_EQ(o.exitCode, 0) << o.err;
        EXPECT_EQ(read("place/named.txt"), vector("a.txt"));
        fs::remove(root_ / "place" / "named.txt");
    }
}

TEST_F(LkfTool, NeverReplacesAnExistingFileWithoutForce) {
    fs::copy_file(vectors() / "a.txt.lkf", root_ / "a.txt.lkf");
    fs::create_directories(root_ / "out");
    struct Case {
        std::vector<std::string> args;
        std::string target;
        std::string replacement;
    };
    // Both commands, each with a file and with a folder as destination. For a folder, the name
    // that is already taken is the one lkf puts together itself.
    const std::vector<Case> cases = {
        {{"encrypt", (vectors() / "a.txt").string(), "made.lkf"}, "made.lkf", vector("a.txt.lkf")},
        {{"encrypt", (vectors() / "a.txt").string(), "out"}, "out/a.txt.lkf", vector("a.txt.lkf")},
        {{"decrypt", "a.txt.lkf", "plain.txt"}, "plain.txt", vector("a.txt")},
        {{"decrypt", "a.txt.lkf", "out"}, "out/a.txt", vector("a.txt")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " to " + c.target);
        write(c.target, "precious");
        auto args = c.args;
        // Options go in directly after the command word, which has to stay first. --force is added
        // in the same way below.
        args.insert(args.begin() + 1, "--password-stdin");
        Outcome refused = lkf(args, "abcd\n");
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_TRUE(contains(refused.err, c.target + " already exists")) << refused.err;
        EXPECT_TRUE(contains(refused.err, "--force")) << refused.err;
        // The refusal has to come before the file is touched, so the old content must still be
        // there in full.
        EXPECT_EQ(read(c.target), "precious");

        args.insert(args.begin() + 1, "--force");
        Outcome forced = lkf(args, "abcd\n");
        EXPECT_EQ(forced.exitCode, 0) << forced.err;
        EXPECT_EQ(read(c.target), c.replacement);
        fs::remove(root_ / c.target);
    }

    // A link at the destination occupies the name too; --force replaces the link itself.
    fs::create_symlink(root_ / "elsewhere.txt", root_ / "link.txt");
    Outcome refused = lkf({"decrypt", "--password-stdin", "a.txt.lkf", "link.txt"}, "abcd\n");
    EXPECT_EQ(refused.exitCode, 1);
    Outcome forced =
        lkf({"decrypt", "--force", "--password-stdin", "a.txt.lkf", "link.txt"}, "abcd\n");
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_FALSE(fs::is_symlink(root_ / "link.txt"));
    EXPECT_EQ(read("link.txt"), vector("a.txt"));
    // A forced write that went through the link would have created this file.
    EXPECT_FALSE(exists("elsewhere.txt"));
}

// A read-only file is replaced by nobody, root included, as the window and lkf.exe leave it: the
// one way of putting a file in place that they share refuses it, and nothing is left behind.
TEST_F(LkfTool, ForceLeavesAReadOnlyDestinationAsItWas) {
    fs::copy_file(vectors() / "a.txt.lkf", root_ / "a.txt.lkf");
    write("kept.txt", "precious");
    // Leaves read permission alone. The folder stays writable, so a rename over the file would go
    // through if nothing looked at the file's own permissions.
    fs::permissions(root_ / "kept.txt", fs::perms::owner_read);
    const auto before = tree();
    Outcome o = lkf({"decrypt", "--force", "--password-stdin", "a.txt.lkf", "kept.txt"}, "abcd\n");
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.err, "lkf: cannot write kept.txt: " + std::string(std::strerror(EACCES)) + "\n");
    // The old content is still in place and no temporary file has been left beside it.
    EXPECT_EQ(tree(), before);
    fs::permissions(root_ / "kept.txt", fs::perms::owner_all);
}

TEST_F(LkfTool, ExitCodesTellSuccessFailureAndUsageErrorsApart) {
    fs::copy_file(vectors() / "a.txt.lkf", root_ / "a.txt.lkf");
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    // A wrong command line gives 2, a run that was understood but failed gives 1. An empty file
    // name counts as a wrong command line, a file that is missing as a failure.
    const std::vector<Case> cases = {
        {{}, 2},
        {{"frob", "x"}, 2},
        {{"info"}, 2},
        {{"info", "a.txt.lkf", "more"}, 2},
        {{"encrypt", "a.txt.lkf"}, 2},
        {{"decrypt", "a", "b", "c"}, 2},
        {{"info", "--bogus", "a.txt.lkf"}, 2},
        {{"check", "--force", "a.txt.lkf"}, 2},
        {{"info", ""}, 2},
        {{"--help"}, 0},
        {{"decrypt", "--help"}, 0},
        {{"--version"}, 0},
        {{"info", "a.txt.lkf"}, 0},
        {{"info", "missing.lkf"}, 1},
        {{"check", "--password-stdin", "a.txt.lkf"}, 0},
        {{"check", "--password-stdin", "missing.lkf"}, 1},
    };
    for (const auto& c : cases) {
        std::string line;
        for (auto& a : c.args) line += a + " ";
        SCOPED_TRACE("lkf " + line);
        // All cases get the password on standard input, whether or not their command reads it, so
        // the table needs no column for it.
        Outcome o = lkf(c.args, "abcd\n");
        EXPECT_EQ(o.exitCode, c.code) << o.err;
        if (c.code == 2) {
            EXPECT_TRUE(contains(o.err, "lkf --help")) << o.err;
        }
        if (c.code == 1) {
            EXPECT_FALSE(o.err.empty());
        }
    }
    Outcome help = lkf({"--help"});
    for (const char* part : {"SYNOPSIS", "lkf encrypt", "--password-stdin", "--force", "EXIT"})
        EXPECT_TRUE(contains(help.out, part)) << part;
    // The page is put together from a part every system shares and this system's paragraphs;
    // what a user here reads stays the page it was.
    EXPECT_EQ(help.out, readHostFile(LKF_MANUAL));
    EXPECT_TRUE(contains(lkf({"--version"}).out, "lkf"));
}

// What lkf's parser takes: every command with its options, and every exit status. The manual is
// one text, shown four ways; none of them may lose one of these.
struct CommandLine {
    std::string command;
    // Long and short forms stand side by side as entries of their own, because each is looked for
    // separately.
    std::vector<std::string> options;
};
// A command added to lkf has to be added here too: the count of exit status lines below is held
// against the size of this list.
const std::vector<CommandLine> kCommandLines = {
    {"info", {"--codepage"}},
    {"encrypt", {"--force", "-f", "--jobs", "-j", "--password-stdin", "--codepage"}},
    {"decrypt", {"--force", "-f", "--allow-short", "--jobs", "-j", "--password-stdin", "--codepage"}},
    {"check", {"--password-stdin", "--codepage"}},
    {"verify", {"--jobs", "-j", "--password-stdin", "--codepage"}},
    {"rekey", {"--jobs", "-j", "--password-stdin", "--codepage"}},
    {"mount", {"--foreground", "-f", "--password-stdin", "--codepage"}},
};

// Counts without overlap, as the search goes on behind each find. The part must not be empty,
// since the search would then stay where it is.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
    return n;
}

// The man page as its reader sees the text: roff's escapes of the characters the page uses
// undone, so that it can be held to the other forms.
std::string manText(std::string page) {
    // The escapes are undone one after the other, and each search begins again at the front. A
    // replacement must therefore not contain its own escape, or the loop would not end.
    for (const auto& [escape, plain] : std::vector<std::pair<std::string, std::string>>{
             {"\\-", "-"}, {"\\fB", ""}, {"\\fI", ""}, {"\\fR", ""}, {"\\e", "\\"}, {"\\&", ""}})
        for (std::size_t at; (at = page.find(escape)) != std::string::npos;)
            page.replace(at, escape.size(), plain);
    return page;
}

TEST_F(LkfTool, EveryCommandOptionAndExitStatusIsInHelpTheManPageAndTheReadme) {
    const std::string help = lkf({"--help"}).out;
    const std::string man = manText(readHostFile(LKF_MAN_PAGE));
    const std::string readme = readHostFile(LKF_README);
    // Two marks in the README enclose the manual. The search is confined to what lies between
    // them, so a mention elsewhere in the README does not count as documentation.
    const std::size_t begin = readme.find("<!-- The lkf manual");
    const std::size_t end = readme.find("<!-- End of the lkf manual. -->");
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    const std::string section = readme.substr(begin, end - begin);
    struct Form {
        const char* name;
        // A reference: help, man and section have to live as long as the loop below, which they
        // do.
        const std::string& text;
        std::string heading;  // how an item's heading begins
    };
    // The same checks run over three texts that differ just in how an entry begins: four spaces of
    // indent, roff's .TP, or a list item with a backquote.
    for (const Form& form : {Form{"--help", help, "\n    "}, Form{"lkf.1", man, ".TP\n"},
                             Form{"README.md", section, "- `"}}) {
        SCOPED_TRACE(form.name);
        for (const CommandLine& c : kCommandLines) {
            // After its name, a command's synopsis goes on either with an option in brackets or
            // with an operand that begins with C, such as CONTAINER.
            EXPECT_TRUE(contains(form.text, "lkf " + c.command + " [") ||
                        contains(form.text, "lkf " + c.command + " C"))
                << c.command << ": no synopsis";
            EXPECT_TRUE(contains(form.text, form.heading + c.command + " ")) << c.command;
            // An option is either the first thing in its heading or the last one after a comma.
            // For an entry written as --force, -f the first form finds --force and the second
            // finds -f, which ends the line or, in the README, the backquotes.
            for (const std::string& option : c.options)
                EXPECT_TRUE(contains(form.text, form.heading + option) ||
                            contains(form.text, ", " + option + "\n") ||
                            contains(form.text, ", " + option + "`"))
                    << option;
        }
        for (const char* option : {"--help", "-h", "--version"})
            EXPECT_TRUE(contains(form.text, option)) << option;
        for (const char* status : {"0", "1", "2", "3"})
            EXPECT_TRUE(contains(form.text, form.heading + status)) << "exit status " << status;
        // Each command's own exit status, the same in every form.
        EXPECT_EQ(occurrences(form.text, "Exit status: "), kCommandLines.size());
        for (const char* rule : {"Exit status: 0 when the header is shown; 1 when the file is",
                                 "Exit status: 0 when the password matches; 1 when it does not",
                                 "Exit status: 0 once unmounted"})
            EXPECT_TRUE(contains(form.text, rule)) << rule;
    }
}

// lkf COMMAND --help: that command's synopsis, text, options and exit status, and nothing of
// the others'.
TEST_F(LkfTool, EachCommandsHelpShowsItsOwnPart) {
    const std::string whole = lkf({"--help"}).out;
    for (const CommandLine& c : kCommandLines) {
        SCOPED_TRACE(c.command);
        Outcome o = lkf({c.command, "--help"});
        ASSERT_EQ(o.exitCode, 0) << o.err;
        // rfind from position 0 can match only at the start, so the page must begin with this
        // command's synopsis.
        EXPECT_EQ(o.out.rfind("SYNOPSIS\n    lkf " + c.command + " ", 0), 0u) << o.out;
        for (const char* title : {"\nDESCRIPTION\n", "\nOPTIONS\n", "\nEXIT STATUS\n    0 "})
            EXPECT_TRUE(contains(o.out, title)) << title;
        for (const std::string& option : c.options)
            EXPECT_TRUE(contains(o.out, "\n    " + option) || contains(o.out, ", " + option + "\n"))
                << option;
        EXPECT_TRUE(contains(o.out, "\n    --help, -h\n"));
        // The blank after the command's name ends it, so this looks for other commands' synopses
        // and not for words that merely begin alike.
        for (const CommandLine& other : kCommandLines)
            if (other.command != c.command) {
                EXPECT_FALSE(contains(o.out, "lkf " + other.command + " ")) << other.command;
            }
        // Every line up to its exit status is a line of the whole page, but for the indent it
        // loses.
        const std::string part = o.out.substr(0, o.out.find("\nEXIT STATUS\n"));
        std::size_t start = 0;
        for (std::size_t stop; (stop = part.find('\n', start)) != std::string::npos; start = stop + 1) {
            // Goes through the part line by line. The search in the whole page ignores what stands
            // before the text on its line, so the deeper indent there does not matter.
            const std::string line = part.substr(start, stop - start);
            // Headings stand at the margin and are left out, as are empty lines; what is compared
            // is the indented text.
            if (line.empty() || line.front() != ' ') continue;
            EXPECT_TRUE(contains(whole, line + "\n")) << line;
        }
    }
    // Options no command of its own takes stay out.
    EXPECT_FALSE(contains(lkf({"info", "--help"}).out, "--password-stdin"));
    EXPECT_FALSE(contains(lkf({"check", "--help"}).out, "--force"));
    EXPECT_FALSE(contains(lkf({"encrypt", "--help"}).out, "--allow-short\n"));
    // Before a command, or with none, the whole page.
    EXPECT_EQ(lkf({"--help", "decrypt"}).out, whole);
    EXPECT_EQ(lkf({"-h"}).out, whole);
}

// A command line that is wrong is answered in the synopsis' words: what is missing or too much,
// then how the command is written; never the argument parser's own texts.
TEST_F(LkfTool, UsageErrorsSpeakTheSynopsis) {
    const std::string encrypt = "lkf encrypt [--force] [-j N] [--password-stdin] SOURCE... DESTINATION";
    const std::string decrypt =
        "lkf decrypt [--force] [--allow-short] [-j N] [--password-stdin] CONTAINER... "
        "DESTINATION";
    struct Case {
        std::vector<std::string> args;
        std::string said;   // the first line, after "lkf: "
        std::string usage;  // the synopsis line shown first
    };
    // Where an operand is missing, the message names the last one that was given, so the user sees
    // where the line stopped. Without a known command there is no synopsis to choose, and the list
    // begins with its first line, the one for info.
    const std::vector<Case> cases = {
        {{"encrypt", "a.txt"},
         "encrypt needs a DESTINATION after a.txt: where to write it (a file, or an existing "
         "folder)",
         encrypt},
        {{"encrypt"}, "encrypt needs one or more SOURCEs and a DESTINATION", encrypt},
        {{"decrypt"}, "decrypt needs one or more CONTAINERs and a DESTINATION", decrypt},
        {{"decrypt", "--force", "x.lkf"},
         "decrypt needs a DESTINATION after x.lkf: where to write it (a file, or an existing "
         "folder)",
         decrypt},
        {{"info"}, "info needs one CONTAINER", "lkf info CONTAINER"},
        {{"info", "a.lkf", "more"}, "info needs one CONTAINER; 'more' is one too many",
         "lkf info CONTAINER"},
        {{"check", "--force", "a.lkf"}, "check has no option --force",
         "lkf check [--password-stdin] CONTAINER"},
        {{"verify"}, "verify needs one or more PATHs: containers or folders of them",
         "lkf verify [-j N] [--password-stdin] PATH..."},
        {{"rekey"}, "rekey needs the FOLDER whose containers are to change password",
         "lkf rekey [-j N] [--password-stdin] FOLDER"},
        {{"info", "--codepage"}, "--codepage needs a code page, for example --codepage 1251",
         "lkf info CONTAINER"},
        {{}, "a command is needed", "lkf info CONTAINER"},
        {{"frob", "x"}, "unknown command 'frob'", "lkf info CONTAINER"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (auto& a : c.args) line += a + " ";
        SCOPED_TRACE("lkf " + line);
        Outcome o = lkf(c.args);
        EXPECT_EQ(o.exitCode, 2);
        // Takes the text up to the first line break and compares it whole, so the complaint comes
        // first and nothing is added to it.
        EXPECT_EQ(o.err.substr(0, o.err.find('\n')), "lkf: " + c.said) << o.err;
        EXPECT_TRUE(contains(o.err, "\nusage: " + c.usage + "\n")) << o.err;
        // Words from the argument parser's own messages; one of them in the output means that such
        // a text got through.
        for (const char* raw : {"required", "PATHS", "not expected", "received"})
            EXPECT_FALSE(contains(o.err, raw)) << o.err;
    }
}

TEST_F(LkfTool, WrongPasswordFailsAndLeavesNothing) {
    fs::copy_file(vectors() / "three-pieces.bin.lkf", root_ / "t.lkf");
    fs::create_directories(root_ / "out");
    auto before = tree();
    // Once with a file name and once with an existing folder, where the output's name would come
    // from the container.
    for (std::string dest : {"plain.bin", "out"}) {
        // Differs from the right password in its last character only, so nearness is not enough.
        Outcome o = lkf({"decrypt", "--password-stdin", "t.lkf", dest}, "abce\n");
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_TRUE(contains(o.err, "The password of file t.lkf" + kMismatch)) << o.err;
        EXPECT_EQ(tree(), before);
    }
    Outcome check = lkf({"check", "--password-stdin", "t.lkf"}, "abce\n");
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_TRUE(contains(check.err, kMismatch)) << check.err;
    EXPECT_EQ(lkf({"check", "--password-stdin", "t.lkf"}, "abcd\n").exitCode, 0);
    // Only the first 16 bytes count: a longer password with the right start opens it.
    fs::copy_file(vectors() / "long-password.bin.lkf", root_ / "long.lkf");
    EXPECT_EQ(lkf({"check", "--password-stdin", "long.lkf"}, "0123456789ABCDEFxyz\n").exitCode, 0);
}

TEST_F(LkfTool, DamagedContainersFailCleanlyWithoutTouchingAnything) {
    const std::string good = vector("three-pieces.bin.lkf");
    // The layout the cuts below count by: 16 bytes of fixed fields, 16 of the name, 1 for the
    // password's length, 4 of password check and 2995 of content. The header thus ends at 32 and
    // the content begins at 37.
    ASSERT_EQ(good.size(), 16u + 16u + 1u + 4u + 2995u);
    auto cut = [&](std::size_t n) { return good.substr(0, n); };
    // Writes another number into bytes 12 to 15, which hold the name's length with the low byte
    // first, and leaves the rest of the container as it was.
    auto withNameLength = [&](std::uint32_t n) {
        return good.substr(0, 12) + le32(n) + good.substr(16);
    };
    std::string swapped = good;
    // The four magic bytes in reverse order, as they would stand with the other byte order.
    swapped.replace(0, 4, "\xEC\xAF\xFA\xCE");
    std::string wrongMagic = good;
    // Only the last of the four magic bytes is changed, so a comparison of fewer bytes would let
    // this one through.
    wrongMagic[3] = '\xED';
    // The seed is fixed, so the random cases are the same bytes in each run.
    std::mt19937 gen(20240611);
    std::string random(3000, '\0');
    for (char& c : random) c = static_cast<char>(gen());
    // The header is intact and random bytes follow it: info can show the file, while the password
    // check has to turn it away.
    std::string randomBody = good.substr(0, 32) + random;

    struct Case {
        const char* what;
        std::string bytes;
        // info needs no more than the header, so a container cut anywhere from byte 32 on is still
        // shown.
        bool headerReadable;  // info shows it and exits 0
    };
    // The two lengths near the top of the range are there for sums in 32 bits: 0xFFFFFFF0 + 16
    // would wrap round to 0 and seem to fit into the file.
    const std::vector<Case> cases = {
        {"empty file", "", false},
        {"cut inside the magic", cut(3), false},
        {"cut after the magic", cut(4), false},
        {"cut inside the fixed fields", cut(10), false},
        {"cut after the fixed fields", cut(16), false},
        {"cut inside the name", cut(25), false},
        {"cut after the header", cut(32), true},
        {"cut after the password length", cut(33), true},
        {"cut inside the password check", cut(36), true},
        {"cut just after the password check", cut(37), true},
        {"cut in the first piece", cut(500), true},
        {"cut at a piece boundary", cut(32 + 2000), true},
        {"last byte missing", cut(good.size() - 1), true},
        {"name length past the end", withNameLength(5000), false},
        {"name length 0xFFFFFFF0", withNameLength(0xFFFFFFF0u), false},
        {"name length 0xFFFFFFFF", withNameLength(0xFFFFFFFFu), false},
        {"swapped magic", swapped, false},
        {"wrong magic", wrongMagic, false},
        {"random bytes", random, false},
        {"random body", randomBody, true},
    };
    fs::create_directories(root_ / "out");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write("d.lkf", c.bytes);
        auto before = tree();
        for (std::string dest : {"plain.bin", "out"}) {
            Outcome o = lkf({"decrypt", "--password-stdin", "d.lkf", dest}, "abcd\n");
            EXPECT_EQ(o.exitCode, 1) << dest;
            EXPECT_TRUE(contains(o.err, "d.lkf")) << o.err;
            // Compared after each run, so a leftover is blamed on the destination that caused it.
            EXPECT_EQ(tree(), before) << dest;
        }
        Outcome check = lkf({"check", "--password-stdin", "d.lkf"}, "abcd\n");
        EXPECT_EQ(check.exitCode, 1) << check.err;
        Outcome info = lkf({"info", "d.lkf"});
        EXPECT_EQ(info.exitCode, c.headerReadable ? 0 : 1) << info.err;
        // check and info read the container and must not write anything, even when it is damaged.
        EXPECT_EQ(tree(), before);
    }
}

TEST_F(LkfTool, TheDamageMessagesSayWhatIsWrong) {
    const std::string good = vector("a.txt.lkf");
    struct Case {
        std::string bytes;
        std::string said;
    };
    // Here the header takes 16 + 5 = 21 bytes and the password check 5 more. Cut at 18, the name
    // of five bytes runs past the end; cut at 21, nothing follows the header; cut at 30, 30 - 26 =
    // 4 of the 10 bytes of content are left.
    const std::vector<Case> cases = {
        {"", "File d.lkf is not an encrypted file."},
        {"plain text, no container", "File d.lkf is not an encrypted file."},
        {good.substr(0, 9), "header is cut short (9 of 16 bytes)"},
        {good.substr(0, 18), "stored name of 5 bytes runs past the end"},
        {good.substr(0, 12) + le32(0xFFFFFFF0u), "stored name of 4294967280 bytes runs past"},
        {good.substr(0, 21), "nothing follows its header"},
        {good.substr(0, 30), "holds 4 bytes of content, its header says 10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        write("d.lkf", c.bytes);
        Outcome o = lkf({"decrypt", "--password-stdin", "d.lkf", "out.txt"}, "abcd\n");
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_TRUE(contains(o.err, c.said)) << o.err;
        EXPECT_FALSE(exists("out.txt"));
    }
}

TEST_F(LkfTool, PasswordIsTheFirstLineOfStandardInput) {
    fs::copy_file(vectors() / "a.txt.lkf", root_ / "a.txt.lkf");
    struct Case {
        std::string input;
        int code;
        std::string said;
    };
    // The line break, with or without a carriage return before it, is not part of the password,
    // but a blank is. An empty line and no input at all are told apart. The case with a NUL gives
    // its length of 6, as the literal would otherwise end at the NUL.
    const std::vector<Case> cases = {
        {"abcd\n", 0, ""},
        {"abcd", 0, ""},
        {"abcd\r\n", 0, ""},
        {"abcd\nsecond line\n", 0, ""},
        {"abcd \n", 1, kMismatch},
        {"\n", 1, "empty password"},
        {"", 1, "no password on standard input"},
        {std::string("ab\0cd\n", 6), 1, "NUL byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Outcome o = lkf({"decrypt", "--password-stdin", "a.txt.lkf", "a.txt"}, c.input);
        EXPECT_EQ(o.exitCode, c.code) << o.err;
        // The good cases expect an empty text, which every output contains; for them the exit code
        // and the content decide.
        EXPECT_TRUE(contains(o.err, c.said)) << o.err;
        EXPECT_EQ(exists("a.txt"), c.code == 0);
        if (c.code == 0) {
            EXPECT_EQ(read("a.txt"), vector("a.txt"));
        }
        // Clears the way for the next case. After a failed run there is nothing to remove, which
        // is not an error here.
        fs::remove(root_ / "a.txt");
    }
    // Without --password-stdin and without a terminal there is nobody to ask.
    Outcome noTty = lkf({"decrypt", "a.txt.lkf", "a.txt"}, "abcd\n");
    EXPECT_EQ(noTty.exitCode, 1);
    EXPECT_TRUE(contains(noTty.err, "--password-stdin")) << noTty.err;
    EXPECT_FALSE(exists("a.txt"));
}

TEST_F(LkfTool, InfoShowsTheHeaderFields) {
    fs::copy_file(vectors() / "a.txt.lkf", root_ / "a.txt.lkf");
    Outcome o = lkf({"info", "a.txt.lkf"});
    EXPECT_EQ(o.exitCode, 0);
    // The whole output is compared, spacing included. The body's 15 bytes are 1 for the password's
    // length, 4 of password check and the 10 of content.
    EXPECT_EQ(o.out,
              "file            a.txt.lkf\n"
              "magic           CE FA AF EC (a container)\n"
              "format version  \"0100\"\n"
              "plain length    10\n"
              "name length     5\n"
              "stored name     \"a.txt\" (cp1252)\n"
              "name bytes      61 2E 74 78 74\n"
              "body length     15\n");

    // Bytes a terminal would act on are shown escaped; UTF-8 text is shown as it is.
    std::string odd = withStoredName(vector("a.txt.lkf"), "b\x1b[2J\\\"\xff\xc3\xa9.txt");
    // The version field is bytes 4 to 7. The length is given because the new text holds a NUL, at
    // which it would otherwise end.
    odd.replace(4, 4, "01\x00\x07", 4);
    write("odd.lkf", odd);
    Outcome shown = lkf({"info", "odd.lkf"});
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_TRUE(contains(shown.out, "format version  \"01\\x00\\x07\"\n")) << shown.out;
    // Read as cp1252, each of the bytes FF, C3 and A9 is a character of its own, so the name shows
    // three characters, here in their UTF-8 form.
    EXPECT_TRUE(contains(shown.out, "stored name     \"b\\x1B[2J\\\\\\\"\xc3\xbf\xc3\x83\xc2\xa9.txt\" (cp1252)\n"))
        << shown.out;
    // With utf-8 the same bytes are read differently: C3 A9 is one character and is shown as such,
    // while FF is no valid UTF-8 and is escaped.
    Outcome bytes = lkf({"info", "--codepage", "utf-8", "odd.lkf"});
    EXPECT_TRUE(contains(bytes.out, "stored name     \"b\\x1B[2J\\\\\\\"\\xFF\xc3\xa9.txt\" (as bytes, no "
                                    "code page)\n"))
        << bytes.out;
    EXPECT_TRUE(contains(bytes.out, "name bytes      62 1B 5B 32 4A 5C 22 FF C3 A9 2E 74 78 74\n"))
        << bytes.out;
    EXPECT_TRUE(contains(shown.out, "name length     14\n")) << shown.out;

    write("plain.txt", "hello");
    Outcome plain = lkf({"info", "plain.txt"});
    EXPECT_EQ(plain.exitCode, 1);
    // A file that is not a container gives no half-filled table on standard output, just the
    // message on standard error.
    EXPECT_EQ(plain.out, "");
    EXPECT_TRUE(contains(plain.err, "File plain.txt is not an encrypted file.")) << plain.err;
}

TEST_F(LkfTool, PromptsOnTheTerminalWithoutEchoAndAsksTwiceToEncrypt) {
    write("secret.txt", "the plans");
    {
        // Each session stands in a block of its own, so one terminal is gone before the next one
        // is opened.
        lkf::test::TerminalSession tty({"encrypt", "secret.txt", "s.lkf"}, root_);
        // Waits for the prompt before typing, so that the password is not sent before lkf is ready
        // to read it.
        ASSERT_TRUE(tty.waitFor("Password: ")) << tty.screen();
        tty.type("hunter22\n");
        ASSERT_TRUE(tty.waitFor("Repeat password: ")) << tty.screen();
        tty.type("hunter22\n");
        EXPECT_EQ(tty.finish(), 0) << tty.screen();
        // The screen holds what the terminal showed, so a password that was echoed would be found
        // here.
        EXPECT_FALSE(contains(tty.screen(), "hunter22")) << tty.screen();
    }
    // Opens the result through the other way of giving a password: what was typed must be just
    // what was used, without the line break.
    EXPECT_EQ(lkf({"check", "--password-stdin", "s.lkf"}, "hunter22\n").exitCode, 0);
    {
        lkf::test::TerminalSession tty({"encrypt", "secret.txt", "t.lkf"}, root_);
        ASSERT_TRUE(tty.waitFor("Password: ")) << tty.screen();
        tty.type("hunter22\n");
        ASSERT_TRUE(tty.waitFor("Repeat password: ")) << tty.screen();
        // One character off in the repetition. The run must end with an error before an output
        // comes into being.
        tty.type("hunter23\n");
        EXPECT_EQ(tty.finish(), 1);
        EXPECT_TRUE(contains(tty.screen(), "the passwords do not match")) << tty.screen();
    }
    EXPECT_FALSE(exists("t.lkf"));
    {
        lkf::test::TerminalSession tty({"decrypt", "s.lkf", "back.txt"}, root_);
        ASSERT_TRUE(tty.waitFor("Password: ")) << tty.screen();
        tty.type("hunter22\n");
        EXPECT_EQ(tty.finish(), 0) << tty.screen();
        // A wrong password is noticed when decrypting, so asking twice would serve nothing there.
        EXPECT_FALSE(contains(tty.screen(), "Repeat")) << tty.screen();
    }
    EXPECT_EQ(read("back.txt"), "the plans");
}

// The signal may come while the engine's threads are still writing: the plain text that reached
// the partial output, also what was written after the signal came, must be zeros once lkf has
// gone, as seen through a hard link kept to the file, and the file itself must be gone.
TEST_F(LkfTool, AnInterruptedDecryptLeavesNoPlainByteBehind) {
    writeBigContainer("big.lkf");
    fs::create_directories(root_ / "out");
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        const auto before = tree();
        fs::path partial;
        // A fast machine may finish before the partial output is caught. Such a run says nothing
        // about interruption, so up to three are tried.
        for (int attempt = 0; attempt < 3 && partial.empty(); ++attempt) {
            lkf::test::Background run({"decrypt", "--password-stdin", "big.lkf", "out/big.bin"},
                                      "abcd\n", root_);
            // Gives the partial output's path once it has reached 4 MiB, with the run stopped, or
            // an empty path when the run got away.
            partial = freezeWhenPartialReaches(run, root_ / "out", 4 << 20);
            if (partial.empty()) continue;
            // A second name for the same file. lkf removes its own name at the end, and this one
            // still leads to the bytes on the disk.
            fs::create_hard_link(partial, root_ / "kept");
            // The process is stopped, so the signal waits. It takes effect when SIGCONT lets the
            // process go on, and the link is in place by then.
            run.signal(sig);
            run.signal(SIGCONT);
            // The negative number means that lkf ended by the signal itself, as a shell expects of
            // an interrupted program, and not with an exit code of its own.
            EXPECT_EQ(run.wait(), -sig);
        }
        ASSERT_FALSE(partial.empty()) << "every run ended before it could be interrupted";
        // The file must still have its length. Without this, a file cut to nothing would pass the
        // test for zeros below.
        EXPECT_GE(fs::file_size(root_ / "kept"), 4u << 20);
        EXPECT_TRUE(allZero(root_ / "kept"));
        // The test's own link has to go before the folder is compared with how it was.
        fs::remove(root_ / "kept");
        EXPECT_EQ(tree(), before);
    }
}

// Ctrl-C on the terminal: the progress line says the run was interrupted and how far it came,
// never that it went through, and the line ends there.
TEST_F(LkfTool, AnInterruptedRunsProgressLineSaysSo) {
    writeBigContainer("big.lkf");
    fs::create_directories(root_ / "out");
    bool interrupted = false;
    for (int attempt = 0; attempt < 3 && !interrupted; ++attempt) {
        lkf::test::TerminalSession tty({"decrypt", "big.lkf", "out/big.bin"}, root_);
        ASSERT_TRUE(tty.waitFor("Password: ")) << tty.screen();
        tty.type("abcd\n");
        // Stopped part of the way, so that the key comes before the end.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        fs::path partial;
        // Signal 0 sends nothing and just asks whether the process is there, so the loop does not
        // wait out its 20 seconds for one that is gone.
        while (partial.empty() && std::chrono::steady_clock::now() < deadline &&
               ::kill(tty.pid(), 0) == 0) {
            for (auto& e : fs::directory_iterator(root_ / "out")) {
                std::error_code ec;
                // The partial output is known by the start of its name. It may vanish between the
                // listing and the question for its size; file_size then gives the largest number
                // there is, which would pass the comparison, hence the look at ec.
                if (e.path().filename().string().rfind(".lkf-", 0) == 0 &&
                    e.file_size(ec) >= (8u << 20) && !ec)
                    partial = e.path();
            }
            // A short pause, as the run goes on meanwhile and the file has to be caught before it
            // is complete.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // After the stop the file is looked for once more. If it is gone, the run had already
        // finished its output and the next attempt has to do.
        if (partial.empty() || ::kill(tty.pid(), SIGSTOP) != 0 || !fs::exists(partial)) continue;
        interrupted = true;
        // The byte that Ctrl-C sends. The terminal turns it into SIGINT for the program in its
        // foreground, where it waits until the stopped process goes on.
        tty.type("\x03");
        ::kill(tty.pid(), SIGCONT);
        EXPECT_EQ(tty.finish(), -SIGINT) << tty.screen();
        const std::string& screen = tty.screen();
        // The progress line is drawn again and again over itself, so the screen's text holds many
        // of them; the last one is what the user is left with.
        const std::size_t last = screen.rfind("lkf: decrypting");
        ASSERT_NE(last, std::string::npos) << screen;
        const std::string line = screen.substr(last);
        EXPECT_TRUE(contains(line, "interrupted at")) << line;
        EXPECT_FALSE(contains(line, "100%")) << line;
        EXPECT_TRUE(contains(line, "of 96 MiB)")) << line;
        // Without this line break the shell's prompt would come directly behind the progress text.
        EXPECT_EQ(line.back(), '\n') << line;
    }
    ASSERT_TRUE(interrupted) << "every run ended before it could be interrupted";
    EXPECT_TRUE(fs::is_empty(root_ / "out"));
}

// SIGKILL leaves no time for a clean-up: the partial plain output stays, for the user alone even
// under umask 022. A reading command leaves it be; the next writing run, in any folder,
// overwrites it with zeros (seen through a second name kept for it) and removes it.
TEST_F(LkfTool, AKilledDecryptsPlainOutputIsPrivateAndWipedByTheNextRun) {
    writeBigContainer("big.lkf");
    fs::create_directories(root_ / "out");
    write("elsewhere/small.txt", "a small file");
    // The child inherits the mask. Under 022 a file made with ordinary permissions could be read
    // by others, so the 0600 found below must come from lkf itself.
    const mode_t mask = ::umask(022);
    fs::path partial;
    for (int attempt = 0; attempt < 3 && partial.empty(); ++attempt) {
        lkf::test::Background run({"decrypt", "--password-stdin", "big.lkf", "out/big.bin"},
                                  "abcd\n", root_);
        partial = freezeWhenPartialReaches(run, root_ / "out", 4 << 20);
        if (partial.empty()) continue;
        // SIGKILL also ends a stopped process, so no SIGCONT is needed here.
        run.signal(SIGKILL);
        EXPECT_EQ(run.wait(), -SIGKILL);
    }
    ::umask(mask);
    // The checks below need the partial output of a killed run; without one there is nothing to
    // look at.
    ASSERT_FALSE(partial.empty()) << "every run ended before it could be killed";
    struct stat st {};
    ASSERT_EQ(::lstat(partial.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The link can wait until now, because the killed process does not remove its file any more.
    fs::create_hard_link(partial, root_ / "kept");

    // info only reads, so it must leave the leftover alone.
    EXPECT_EQ(lkf({"info", "big.lkf"}).exitCode, 0);
    EXPECT_TRUE(fs::exists(partial));

    // Source and destination lie in another folder than the leftover, so lkf has to know of it by
    // other means than looking beside its output.
    Outcome o =
        lkf({"encrypt", "--password-stdin", "elsewhere/small.txt", "elsewhere/small.lkf"}, "abcd\n");
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_TRUE(contains(o.err, "removed 1 partly decrypted file")) << o.err;
    EXPECT_FALSE(fs::exists(partial));
    // Still at least as long as when the run was stopped: overwritten in place, not cut off.
    EXPECT_GE(fs::file_size(root_ / "kept"), 4u << 20);
    EXPECT_TRUE(allZero(root_ / "kept"));
}

// Under a file-size limit a write past it fails like a full disk (EFBIG), instead of SIGXFSZ
// ending the process with its partial output left behind.
TEST_F(LkfTool, AFileSizeLimitIsAWriteFailureThatCleansUp) {
    writeBigContainer("big.lkf");
    fs::create_directories(root_ / "out");
    // 32 MiB, well below what either run has to write, so both meet the limit part of the way.
    const rlim_t limit = 32 << 20;
    struct Case {
        std::vector<std::string> args;
        // Whether the partial output holds plain text. If it does, it must be zeros afterwards;
        // encrypted bytes may stay as they are.
        bool plain;
    };
    const Case cases[] = {
        {{"decrypt", "--password-stdin", "big.lkf", "out/big.bin"}, true},
        {{"encrypt", "--password-stdin", "big.lkf", "out/big.lkf"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const auto before = tree();
        struct rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit limited = saved;
        // Just the soft limit is lowered. The hard one stays, so the process may raise its own
        // limit again without special rights.
        limited.rlim_cur = limit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        // The child takes the limit with it; this process has it only while it starts the child.
        lkf::test::Background run(c.args, "abcd\n", root_);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
        // Stops the run at 1 MiB, early enough to make the link before the limit is reached.
        fs::path partial = freezeWhenPartialReaches(run, root_ / "out", 1 << 20);
        ASSERT_FALSE(partial.empty()) << "the run ended before the limit could be watched";
        fs::create_hard_link(partial, root_ / "kept");
        run.signal(SIGCONT);
        // Exit code 1 is lkf's own report of a failure. A death by SIGXFSZ would come back as a
        // negative number.
        EXPECT_EQ(run.wait(), 1);
        // The file was filled exactly up to the limit, which shows that the limit, and nothing
        // earlier, ended the run.
        EXPECT_EQ(fs::file_size(root_ / "kept"), limit);
        // Compares in both directions: the wiped plain output is all zeros, and the encrypted one
        // is not.
        EXPECT_EQ(allZero(root_ / "kept"), c.plain);
        fs::remove(root_ / "kept");
        EXPECT_EQ(tree(), before);
    }
}

TEST_F(LkfTool, OnlyRegularFilesAreReplacedAndOnlyRegularFilesAreRead) {
    fs::copy_file(vectors() / "a.txt.lkf", root_ / "a.txt.lkf");
    const std::string plain = (vectors() / "a.txt").string();
    ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
    {
        int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = (root_ / "sock").string();
        // The address has room for a short path only, with its closing NUL, so a scratch folder
        // nested too deep is reported here instead of being written past the field.
        ASSERT_LT(path.size(), sizeof addr.sun_path);
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        // Binding is what creates the socket's file. It stays in the folder after the descriptor
        // is closed.
        ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(sock);
    }
    // The numbers of /dev/null: harmless should anything write to it. Needs root.
    const bool device = ::mknod((root_ / "device").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    // Folders under the very names that the two commands would give their output in out.
    fs::create_directories(root_ / "out" / "a.txt");
    fs::create_directories(root_ / "out" / "a.txt.lkf");

    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    std::vector<Case> cases = {
        {{"decrypt", "a.txt.lkf", "fifo"}, "fifo is a FIFO"},
        {{"encrypt", plain, "fifo"}, "fifo is a FIFO"},
        {{"decrypt", "a.txt.lkf", "sock"}, "sock is a socket"},
        {{"decrypt", "a.txt.lkf", "out"}, "out/a.txt is a folder"},
        {{"encrypt", plain, "out"}, "out/a.txt.lkf is a folder"},
    };
    if (device)
        cases.push_back({{"decrypt", "a.txt.lkf", "device"}, "device is a character device"});
    for (const auto& c : cases) {
        // --force allows replacing a file, not something else: both rounds must give the same
        // refusal.
        for (bool force : {false, true}) {
            SCOPED_TRACE(c.said + (force ? " with --force" : ""));
            auto args = c.args;
            args.insert(args.begin() + 1, "--password-stdin");
            if (force) args.insert(args.begin() + 1, "--force");
            auto before = tree();
            Outcome o = lkf(args, "abcd\n");
            EXPECT_EQ(o.exitCode, 1);
            EXPECT_TRUE(contains(o.err, c.said + "; lkf replaces only regular files")) << o.err;
            // A refusal that comes too late would have left a temporary file or replaced the
            // special file.
            EXPECT_EQ(tree(), before);
        }
    }

    // A regular file that becomes a FIFO while the run goes on is left alone all the same.
    writeBigContainer("big.lkf");
    write("swapped", "precious");
    {
        // At the start the destination is a regular file, so the first check lets the run begin.
        // The FIFO takes its place while the output is still being written.
        lkf::test::Background run({"decrypt", "--force", "--password-stdin", "big.lkf", "swapped"},
                                  "abcd\n", root_);
        // When no partial output is seen, the run was over too soon for the exchange, and this
        // part is left out without failing.
        if (partialOutputIn(".", run)) {
            fs::remove(root_ / "swapped");
            ASSERT_EQ(::mkfifo((root_ / "swapped").c_str(), 0600), 0);
            EXPECT_EQ(run.wait(), 1);
            // symlink_status looks at the name itself and does not open it, so the check does not
            // hang on the FIFO.
            EXPECT_EQ(fs::symlink_status(root_ / "swapped").type(), fs::file_type::fifo);
        }
    }
    fs::remove(root_ / "big.lkf");

    // A link is replaced as a link; what it leads to is never written.
    fs::create_symlink("/dev/null", root_ / "null-link");
    // The device as it was before, to compare with after the forced run.
    struct stat devNull {};
    ASSERT_EQ(::stat("/dev/null", &devNull), 0);
    Outcome refused = lkf({"decrypt", "--password-stdin", "a.txt.lkf", "null-link"}, "abcd\n");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(contains(refused.err, "null-link already exists")) << refused.err;
    Outcome forced =
        lkf({"decrypt", "--force", "--password-stdin", "a.txt.lkf", "null-link"}, "abcd\n");
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_FALSE(fs::is_symlink(root_ / "null-link"));
    EXPECT_EQ(read("null-link"), vector("a.txt"));
    struct stat after {};
    ASSERT_EQ(::stat("/dev/null", &after), 0);
    // Still a character device with the same number: the forced write replaced the link and did
    // not go through it to the device.
    EXPECT_TRUE(S_ISCHR(after.st_mode) && after.st_rdev == devNull.st_rdev);

    // Sources are looked at, never opened: an open of a FIFO would wait for a writer.
    fs::create_symlink("/dev/zero", root_ / "zero-link");
    fs::create_symlink("fifo", root_ / "fifo-link");
    const std::string stdinPw = "--password-stdin";
    std::vector<Case> sources = {
        {{"encrypt", stdinPw, "fifo", "x.lkf"}, "fifo is a FIFO, not a regular file"},
        {{"encrypt", stdinPw, "fifo-link", "x.lkf"}, "fifo-link is a FIFO, not a regular file"},
        {{"encrypt", stdinPw, "zero-link", "x.lkf"}, "zero-link is a character device, not a"},
        {{"encrypt", stdinPw, "sock", "x.lkf"}, "sock is a socket, not a regular file"},
        {{"decrypt", stdinPw, "fifo", "x.txt"}, "fifo is a FIFO, not a regular file"},
        {{"check", stdinPw, "fifo"}, "fifo is a FIFO, not a regular file"},
        {{"info", "fifo"}, "fifo is a FIFO, not a regular file"},
    };
    // The device node exists only if mknod was allowed above, so its case joins the list under the
    // same condition.
    if (device)
        sources.push_back(
            {{"decrypt", stdinPw, "device", "x.txt"}, "device is a character device"});
    for (const auto& c : sources) {
        SCOPED_TRACE(c.said);
        auto before = tree();
        Outcome o = lkf(c.args, "abcd\n");
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_TRUE(contains(o.err, c.said)) << o.err;
        EXPECT_EQ(tree(), before);
    }
}

// Root passes every permission check. Without the two capabilities that let it, in the bounding
// and the inheritable set so that lkf does not get them back at its start, root meets the
// permission bits as any user does. A child that cannot give them up ends with this code.
constexpr int kRightsKept = 99;

// Handed to lkf() to be run in the child before the program starts, so the test process keeps its
// own rights. For a user other than root there is nothing to give up.
void withoutPermissionOverride() {
    if (::geteuid() != 0) return;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface spreads the capabilities over two 32-bit words and writes two of
    // these structures, so one alone would be too small.
    __user_cap_data_struct data[2] = {};
    // Both capabilities have numbers below 32, so their bits lie in the first word, data[0].
    const unsigned dropped = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    bool ok = ::syscall(SYS_capget, &header, data) == 0;
    data[0].inheritable &= ~dropped;
    // Each step runs only if the ones before it went well. The effective set is written back as it
    // was read, so the right to change the bounding set is still there for the two prctl calls.
    ok = ok && ::syscall(SYS_capset, &header, data) == 0 &&
         ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 &&
         ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0;
    // _exit, because this is a copy of the test process: an ordinary exit would run the test
    // program's own clean-up a second time.
    if (!ok) ::_exit(kRightsKept);
}

TEST_F(LkfTool, FailuresGiveTheSystemsReason) {
    // A file size limit in the child stands in for a full disk: the write fails with EFBIG.
    std::string big(256 * 1024, '\0');
    // Random bytes from a fixed seed: 256 KiB, four times what the limit below lets a file grow
    // to.
    std::mt19937 gen(7);
    for (char& c : big) c = static_cast<char>(gen());
    write("big.bin", big);
    // Made without the limit, as the decrypt cases need a complete container to start from.
    ASSERT_EQ(lkf({"encrypt", "--password-stdin", "big.bin", "big.lkf"}, "abcd\n").exitCode, 0);
    // Runs in the child, so this process can go on writing large files. The hard limit falls as
    // well, which no longer matters for a process that is about to end.
    auto small = [] {
        rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    };
    fs::create_directories(root_ / "out");
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    // The message has to name the file that would have been written. For the folder that is
    // out/big.bin, put together from the stored name.
    const std::vector<Case> full = {
        {{"encrypt", "big.bin", "again.lkf"},
         "could not encrypt big.bin; nothing was written to again.lkf: File too large"},
        {{"decrypt", "big.lkf", "big.out"},
         "could not decrypt big.lkf; nothing was written to big.out: File too large"},
        {{"decrypt", "big.lkf", "out"},
         "could not decrypt big.lkf; nothing was written to out/big.bin: File too large"},
    };
    for (const auto& c : full) {
        SCOPED_TRACE(c.said);
        auto args = c.args;
        args.insert(args.begin() + 1, "--password-stdin");
        auto before = tree();
        Outcome o = lkf(args, "abcd\n", small);
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_TRUE(contains(o.err, c.said)) << o.err;
        // After the failed write, neither the output nor its partial file may be left.
        EXPECT_EQ(tree(), before);
    }

    // A name too long for the folder fails before any work.
    const std::string longName(300, 'x');
    auto before = tree();
    Outcome named = lkf({"decrypt", "--password-stdin", "big.lkf", longName}, "abcd\n");
    EXPECT_EQ(named.exitCode, 1);
    EXPECT_TRUE(
        contains(named.err, "cannot write " + longName + ": the name is too long for this system"))
        << named.err;
    EXPECT_EQ(tree(), before);
    // So is a source, rather than "no such file", and a path longer than the system takes.
    std::string deep;
    // Each folder name is short enough by itself, but 40 times 121 bytes make 4840, more than the
    // 4096 that Linux takes for a whole path.
    for (int i = 0; i < 40; ++i) deep += std::string(120, 'd') + "/";
    for (const std::string& source : {longName, deep + "a.txt"}) {
        Outcome o = lkf({"encrypt", "--password-stdin", source, "a.lkf"}, "abcd\n");
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_EQ(o.err, "lkf: cannot read " + source + ": the name is too long for this system\n");
    }
    EXPECT_EQ(tree(), before);
}

TEST_F(LkfTool, PermissionDeniedIsSaid) {
    fs::copy_file(vectors() / "a.txt.lkf", root_ / "locked.lkf");
    fs::permissions(root_ / "locked.lkf", fs::perms::none);
    // Tries out whether permissions have any effect here. lkf reading the locked file, or the
    // child failing to give up its rights, means that the cases below would prove nothing.
    Outcome probe = lkf({"info", "locked.lkf"}, "", withoutPermissionOverride);
    if (probe.exitCode == kRightsKept || probe.exitCode == 0)
        GTEST_SKIP() << "permission bits do not bind lkf on this machine";

    write("secret.txt", "the plans");
    fs::permissions(root_ / "secret.txt", fs::perms::none);
    fs::create_directories(root_ / "shut");
    // Read and enter, but not write: the folder can be looked into, while no file can be created
    // in it.
    fs::permissions(root_ / "shut", fs::perms::owner_read | fs::perms::owner_exec);
    fs::copy_file(vectors() / "a.txt.lkf", root_ / "a.txt.lkf");
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    // Sources that cannot be read and a folder that cannot be written to, for the commands that
    // meet them. The message has to name the path that was the obstacle, and the system's reason
    // with it.
    const std::vector<Case> cases = {
        {{"info", "locked.lkf"}, "cannot read locked.lkf: Permission denied"},
        {{"check", "--password-stdin", "locked.lkf"}, "cannot read locked.lkf: Permission denied"},
        {{"decrypt", "--password-stdin", "locked.lkf", "x.txt"},
         "cannot read locked.lkf: Permission denied"},
        {{"encrypt", "--password-stdin", "secret.txt", "s.lkf"},
         "could not encrypt secret.txt: cannot open it: Permission denied; nothing was written "
         "to s.lkf"},
        {{"decrypt", "--password-stdin", "a.txt.lkf", "shut"},
         "cannot create a file in shut/: Permission denied"},
        {{"encrypt", "--password-stdin", (vectors() / "a.txt").string(), "shut"},
         "cannot create a file in shut/: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        auto before = tree();
        Outcome o = lkf(c.args, "abcd\n", withoutPermissionOverride);
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_TRUE(contains(o.err, c.said)) << o.err;
        EXPECT_EQ(tree(), before);
    }
    // Gives the folder its write permission back once the cases are through.
    fs::permissions(root_ / "shut", fs::perms::owner_all);
}

TEST_F(LkfTool, AnAnswerThatCannotBeWrittenFails) {
    fs::copy_file(vectors() / "a.txt.lkf", root_ / "a.txt.lkf");
    struct Output {
        const char* what;
        // Changes standard output in the child, before lkf starts, so the test's own output is not
        // affected.
        std::function<void()> inChild;
        std::string reason;
    };
    const std::vector<Output> outputs = {
        {"closed", [] { ::close(STDOUT_FILENO); }, "Bad file descriptor"},
        {"on /dev/full",
         [] {
             // This device can be opened like any other, but a write to it fails as on a full
             // disk. The error therefore comes late, when lkf puts out its answer.
             int fd = ::open("/dev/full", O_WRONLY);
             ::dup2(fd, STDOUT_FILENO);
             ::close(fd);
         },
         "No space left on device"},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"info", "a.txt.lkf"},
        {"check", "--password-stdin", "a.txt.lkf"},
        {"--version"},
    };
    for (const auto& out : outputs) {
        for (const auto& args : commands) {
            SCOPED_TRACE(args.front() + " with standard output " + out.what);
            Outcome o = lkf(args, "abcd\n", out.inChild);
            // The work itself would succeed, for check too, whose password is right. An answer
            // that nobody could receive must still not end in 0.
            EXPECT_EQ(o.exitCode, 1);
            EXPECT_TRUE(contains(o.err, "cannot write to standard output: " + out.reason)) << o.err;
        }
    }
}

TEST_F(LkfTool, AllowShortDecryptsACutContainerAsFarAsItGoes) {
    const std::string good = vector("three-pieces.bin.lkf");
    const std::string plain = vector("three-pieces.bin");
    // 37 bytes come before the content, so a container cut to 37 + n bytes still holds n bytes of
    // it.
    const std::size_t body = 32 + 1 + 4;  // header, then the password check of "abcd"
    ASSERT_EQ(good.size(), body + plain.size());
    struct Case {
        std::size_t kept;  // plain bytes left in the container
        std::string dest;
    };
    // From nothing missing to nothing left. With 0 kept, the password check is still complete, so
    // the run succeeds and writes an empty file.
    const std::vector<Case> cases = {
        {plain.size(), "whole.bin"},
        {plain.size() - 1, "one-short.bin"},
        {2000 - 5, "piece.bin"},
        {0, "empty.bin"},
        {1500, "out"},
    };
    fs::create_directories(root_ / "out");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kept);
        write("d.lkf", good.substr(0, body + c.kept));
        Outcome o =
            lkf({"decrypt", "--allow-short", "--password-stdin", "d.lkf", c.dest}, "abcd\n");
        ASSERT_EQ(o.exitCode, 0) << o.err;
        // For the folder, the output is named by the stored name, which the cut does not reach.
        std::string written = c.dest == "out" ? "out/three-pieces.bin" : c.dest;
        EXPECT_EQ(read(written), plain.substr(0, c.kept));
        // The file has to go before the second run, which is to be refused for the cut and not
        // because its output exists.
        fs::remove(root_ / written);
        Outcome refused = lkf({"decrypt", "--password-stdin", "d.lkf", c.dest}, "abcd\n");
        // With 1500 of the 2995 bytes kept, 1495 are missing, and that number has to be in the
        // message.
        std::size_t missing = plain.size() - c.kept;
        if (missing == 0) {
            EXPECT_EQ(refused.exitCode, 0);
            // A container that is complete gets no remark about missing bytes, even with
            // --allow-short given.
            EXPECT_FALSE(contains(o.err, "missing")) << o.err;
        } else {
            EXPECT_EQ(refused.exitCode, 1);
            EXPECT_TRUE(contains(refused.err, "--allow-short")) << refused.err;
            EXPECT_TRUE(contains(o.err, written + " holds what there is, the last " +
                                            std::to_string(missing) + " bytes are missing"))
                << o.err;
        }
        fs::remove(root_ / written);
    }
    // What is not content stays refused: a damaged header, a cut password check, a wrong
    // password.
    const std::vector<std::pair<std::string, std::string>> refusals = {
        {good.substr(0, 25), "abcd\n"},
        {good.substr(0, 35), "abcd\n"},
        {good.substr(0, body + 100), "abce\n"},
    };
    for (const auto& [bytes, password] : refusals) {
        SCOPED_TRACE(bytes.size());
        write("d.lkf", bytes);
        auto before = tree();
        Outcome o =
            lkf({"decrypt", "--allow-short", "--password-stdin", "d.lkf", "x.bin"}, password);
        EXPECT_EQ(o.exitCode, 1);
        // A refusal writes nothing, not even an empty output.
        EXPECT_EQ(tree(), before);
    }
}

}  // namespace
