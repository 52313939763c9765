// SPDX-License-Identifier: GPL-3.0-or-later
// Done, Esc and File > Quit end the process at once with exit code 0, and so does the end of
// the desktop session on Windows. The window runs in a child process on a PC in a folder the
// test chose, so that the test can look at what it left.

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "tests/support/host_kind.h"
#include "tests/support/temp_pc.h"
#include "tests/filelist/window_fixture.h"

namespace pellix::test {
namespace {

namespace fs = std::filesystem;
using namespace vcl;

struct ExitCase {
    const char* name;
    void (*act)(TCryptography& w);
};

const ExitCase kExits[] = {
    {"DoneButton", [](TCryptography& w) { guitest::click(*w.CryptExit); }},
    {"Esc", [](TCryptography& w) { guitest::key(w, guitest::kEscape); }},
    {"CtrlQ", [](TCryptography& w) { guitest::key(w, 'Q', TShiftState() << ssCtrl); }},
    {"QuitMenuItem", [](TCryptography& w) { guitest::chooseMenuItem(*w.Quit); }},
#ifdef _WIN32
    // Windows may end the process once the window has heard of it; the program leaves first.
    {"EndOfSession", [](TCryptography& w) { guitest::endSession(w); }},
#endif
};

void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << c.name;
}

class Exit : public ::testing::TestWithParam<ExitCase> {};

// The child's PC lives below this folder; the variable carries it into the child.
constexpr const char* kFolderVariable = "PELLIX_FILELIST_EXIT_DIR";

// Runs in the child: the window over a secure folder with one plain file, shown modally, and the
// user's action inside it. Returning from here means the process did not end.
void runWindow(const ExitCase& c) {
    // Where the temporary folder of each kind of host is.
    pellix::test::setEnvironment("TMPDIR", std::getenv(kFolderVariable));
    pellix::test::setEnvironment("TMP", std::getenv(kFolderVariable));
    TempPc pc("CE");
    pc.write("E:\\secure\\a.txt", "plain");
    guitest::ApplicationScope app;
    resetAppState();
    driveLetter = 'E';
    encryptionOn = 1;
    std::strcpy(workingPassword, kPassword);
    Application->Title = "PellixLock";
    std::unique_ptr<TCryptography> w(Create<TCryptography>(nullptr));
    guitest::showModal(
        *w,
        [&] {
            // Keys go to the active window's focused control, as the user's do.
            ASSERT_TRUE(guitest::waitFor([&] { return guitest::isActive(*w); }));
            c.act(*w);
        },
        5000);
}

TEST_P(Exit, EndsTheProcessWithCodeZeroAndLeavesNoWorkFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from the start: it finds the folder the parent made.
    std::optional<pellix::test::TempFolder> made;
    if (!std::getenv(kFolderVariable)) {
        made.emplace("pellix-exit");
        pellix::test::setEnvironment(kFolderVariable, made->path().string().c_str());
    }
    fs::path folder = std::getenv(kFolderVariable);
    struct Cleanup {
        ~Cleanup() { pellix::test::setEnvironment(kFolderVariable, nullptr); }
    } cleanup;

    EXPECT_EXIT(runWindow(GetParam()), ::testing::ExitedWithCode(0), "");

    std::vector<fs::path> pcs;
    for (auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with("pellix-pc-")) pcs.push_back(e.path());
    ASSERT_EQ(pcs.size(), 1u);
    // The window was made (the sweep ran), and the work file it had ready is gone.
    EXPECT_TRUE(fs::exists(pcs[0] / "E" / "secure" / "a.txt.lkf"));
    EXPECT_TRUE(fs::is_directory(pcs[0] / "C" / "Temp"));
    EXPECT_TRUE(fs::is_empty(pcs[0] / "C" / "Temp"));
}

INSTANTIATE_TEST_SUITE_P(Ways, Exit, ::testing::ValuesIn(kExits),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace pellix::test
