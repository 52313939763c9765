// SPDX-License-Identifier: GPL-3.0-or-later
// The window and lkf on one secure folder, as two processes: the window on a simulated PC in this
// process, lkf run as a child on the same folder of this machine. Whichever comes second waits a
// little, says who holds the folder and does nothing there.

#include <filesystem>
#include <string>

#include "tests/tools/child_process.h"
#include "src/platform/folder_lock.h"
#include "src/platform/native_fs.h"
#include "tests/filelist/progress_fixture.h"

namespace pellix::test {
namespace {

namespace fs = std::filesystem;

// The process number the folder's lock file names, "" when it names none.
std::string holderProcess(const fs::path& folder) {
    std::error_code ec;
    const fs::path lockFile = folder / std::string(kFolderLockName);
    if (!fs::exists(lockFile, ec)) return "";
    auto holder = parseFolderLockText(readHostFile(lockFile));
    return holder ? std::to_string(holder->process) : "";
}

class WindowAndLkf : public Progress {
  protected:
    std::string secureHost() const { return hostText(pc.hostPath("E:\\secure")); }
    // What lkf says when the window holds the folder.
    std::string heldByTheWindow() const {
        return "lkf: the folder " + secureHost() + " is in use by PellixLock (process " +
               std::to_string(native::processId()) +
               "), which is writing into it; nothing was changed. Try again when it has "
               "finished.\n";
    }
    Names lkfOutputsIn(const std::string& folder) {
        Names out;
        for (const std::string& name : pc.names(folder))
            if (name.rfind(".lkf-", 0) == 0) out.push_back(name);
        return out;
    }
};

// rekey while the window copies a container onto the Pellix drive: rekey waits, is refused, and
// touches neither the staged copy nor any container; the copy goes on to its end.
TEST_F(WindowAndLkf, ARekeyWhileTheWindowCopiesAContainerIsRefusedAndTheCopyGoesOn) {
    const std::string source = "C:\\data\\big.bin", container = "E:\\secure\\big.bin.lkf";
    writeContainerNamed("E:\\secure\\old.txt.lkf", "old.txt", "an older container");
    const std::string older = pc.read("E:\\secure\\old.txt.lkf");
    pc.write(source, kLong);
    openOnData();
    select(*window->compFiles, {"big.bin"});
    slow('E');

    lkf::test::Outcome rekey;
    Names stagedThen, stagedAfter;
    guitest::When during(
        [this] {
            for (const std::string& name : hiddenIn("E:\\secure"))
                if (isWindowWorkName(name) && name.substr(name.size() - 5) == ".part" &&
                    fs::file_size(pc.hostPath("E:\\secure\\" + name)) > 0)
                    return true;
            return false;
        },
        [&] {
            stagedThen = hiddenIn("E:\\secure");
            rekey = lkf::test::runLkf({"rekey", "--password-stdin", secureHost()},
                                      std::string(kPassword) + "\nnewpass1\n", pc.root());
            stagedAfter = hiddenIn("E:\\secure");
        });
    prompts->expectDialog(PromptIcon::Information,
                          "File " + source +
                              ": Encryption was a success! Would you like to delete the source "
                              "file?",
                          kYesNo, PromptAnswer::No);
    window->EncrypClick(nullptr);
    prompts->verifyDone();

    ASSERT_TRUE(during.happened());
    EXPECT_EQ(rekey.exitCode, 3) << rekey.err;
    EXPECT_EQ(rekey.err, heldByTheWindow());
    // The staged copy and its note were there before and after, as the window made them.
    EXPECT_EQ(stagedThen.size(), 2u);
    EXPECT_EQ(stagedAfter, stagedThen);
    EXPECT_EQ(decrypted(container), kLong);
    EXPECT_EQ(pc.read("E:\\secure\\old.txt.lkf"), older);
    EXPECT_EQ(lkfOutputsIn("E:\\secure"), Names{});
    expectNoWorkFilesLeft();
    EXPECT_FALSE(pc.exists("E:\\secure\\" + std::string(kFolderLockName)));
}

// While lkf rekeys the secure folder, the window's commands and its opening leave the folder
// alone, each with a box that says who holds it; once rekey is done the folder is under the new
// password only.
TEST_F(WindowAndLkf, WhileLkfRekeysTheWindowSaysWhoHoldsTheFolderAndDoesNothingThere) {
    writeContainerNamed("E:\\secure\\a.txt.lkf", "a.txt", "alpha");
    writeContainerNamed("E:\\secure\\b.txt.lkf", "b.txt", "bravo");
    pc.write("C:\\data\\c.txt", "charlie");
    openOnData();
    // Put in the secure folder by other means, after the window swept it.
    pc.write("E:\\secure\\d.txt", "delta");

    bool acted = false;
    std::string holder;
    lkf::test::Outcome rekey = lkf::test::runLkfActingAtChanges(
        {"rekey", "--password-stdin", secureHost()}, std::string(kPassword) + "\nnewpass1\n",
        pc.root(), [&](int, long call) {
            if (!lkf::test::isRename(call) || acted) return;
            acted = true;
            holder = holderProcess(pc.hostPath("E:\\secure"));
            const std::string held = "E:\\secure is in use by lkf (process " + holder + "). ";
            select(*window->compFiles, {"c.txt"});
            expectError(held + "Nothing was encrypted: try again when it has finished.");
            window->EncrypClick(nullptr);
            prompts->verifyDone();

            select(*window->secureFiles, {"b.txt.lkf"});
            expectError(held + "Nothing was decrypted: try again when it has finished.");
            window->DecryptClick(nullptr);
            prompts->verifyDone();

            expectError(held +
                        "The files in it were left as they are: the plain files among them are "
                        "encrypted when the file window next opens.");
            openOnData();
            prompts->verifyDone();
        });
    ASSERT_TRUE(acted);
    ASSERT_FALSE(holder.empty());
    EXPECT_EQ(rekey.exitCode, 0) << rekey.err;
    EXPECT_EQ(pc.names("C:\\data"), Names{"c.txt"});
    EXPECT_EQ(pc.names("E:\\secure"), (Names{"a.txt.lkf", "b.txt.lkf", "d.txt"}));
    for (const char* name : {"E:\\secure\\a.txt.lkf", "E:\\secure\\b.txt.lkf"})
        EXPECT_EQ(decryptFile(name, "C:\\opened", "newpass1"), 1) << name;
}

}  // namespace
}  // namespace pellix::test
