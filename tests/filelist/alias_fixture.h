// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The file window on a PC where the secure folder has another name besides E:\secure: F: is a
// second letter on the Pellix drive's folder.

#include <string>

#include "tests/filelist/commands_fixture.h"

namespace pellix::test {

class Alias : public CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        pc.host().setDrive('F', {hostText(pc.root() / "E"), std::nullopt, false});
        pc.mkdir("C:\\data\\docs");
    }
    // The source side shown on a folder, however it came to be there.
    void showSource(TCryptography& w, const std::string& folder) {
        w.compFiles->Directory = folder;
        ASSERT_EQ(w.compFiles->Directory.get(), folder);
    }

    // The loss this guards against: the source side on the secure folder under another name, a
    // container named like the name it stores. Decrypt would write the plain file over the
    // container it reads and then delete that plain file as the container.
    void expectDecryptIntoTheSecureFolderRefused(const std::string& folder) {
        writeContainerNamed("E:\\secure\\d", "d", "delta");
        writeContainerNamed("E:\\secure\\e.txt.lkf", "e.txt", "echo");
        const std::string d = pc.read("E:\\secure\\d");
        TCryptography& w = openOnData();
        showSource(w, folder);
        select(*w.secureFiles, {"d", "e.txt.lkf"});
        pc.host().recordSteps();
        expectError("File E:\\secure\\d was not decrypted: " + folder +
                    "\\d would be in the secure directory itself.");
        expectError("File E:\\secure\\e.txt.lkf was not decrypted: " + folder +
                    "\\e.txt would be in the secure directory itself.");

        w.decrypt->Click();

        prompts->verifyDone();
        EXPECT_EQ(pc.host().steps(), std::vector<std::string>{});
        EXPECT_EQ(pc.names("E:\\secure"), (Names{"d", "e.txt.lkf"}));
        EXPECT_EQ(pc.read("E:\\secure\\d"), d);
    }
};

}  // namespace pellix::test
