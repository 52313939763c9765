// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A small PC with the source drive C: and the Pellix drive E:, a working password, and the file
// manager window made on it the way the front dialog makes it.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "src/startup/appstate.h"
#include "src/platform/crt_files.h"
#include "src/filelist/file_window.h"
#include "src/crypto/engine.h"
#include "tests/vcl/gui_test_util.h"
#include "src/vcl/host_paths.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/temp_pc.h"
#include "src/core/temp_location.h"

namespace pellix::test {

inline constexpr const char* kPassword = "secret12";

inline std::vector<std::string> items(const vcl::TCustomListBox& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.Items->Count; ++i) out.push_back(list.Items->Strings[i]);
    return out;
}

inline std::vector<int> selection(vcl::TCustomListBox& list) {
    std::vector<int> rows;
    for (int i = 0; i < list.Items->Count; ++i)
        if (list.Selected[i]) rows.push_back(i);
    return rows;
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        resetAppState();
        driveLetter = 'E';
        encryptionOn = 1;
        std::strcpy(workingPassword, kPassword);
        vcl::detail::setCurrentDrive('C');
        vcl::Application->Title = "PellixLock";
    }
    void TearDown() override {
        if (window) window->Hide();
        window.reset();
    }

    // The work folder as the password check leaves it in existing-password mode.
    void workFolderFromPasswordCheck() {
        prepareTempLocation();
        crt::remove(tempFile);
    }

    TCryptography& open() {
        window.reset(vcl::Create<TCryptography>(nullptr));
        return *window;
    }

    // A container of content under the working password, made on C: and copied into place.
    void writeContainer(const std::string& programPath, const std::string& content) {
        writeContainerNamed(programPath, "stage.txt", content);
    }

    // A container of content stored under a name of the caller's choice.
    void writeContainerNamed(const std::string& programPath, const std::string& storedName,
                             const std::string& content) {
        pc.write("C:\\stage.txt", content);
        ASSERT_EQ(encryptFileAs("C:\\stage.txt", "C:\\stage.lkf", kPassword, storedName), 1);
        pc.write(programPath, pc.read("C:\\stage.lkf"));
        std::filesystem::remove(pc.hostPath("C:\\stage.txt"));
        std::filesystem::remove(pc.hostPath("C:\\stage.lkf"));
    }

    // What the container decrypts to, and the name stored in it.
    std::pair<std::string, std::string> opened(const std::string& container) {
        ContainerHeader header;
        EXPECT_EQ(readContainerHeader(container, header), HeaderStatus::Ok) << container;
        EXPECT_EQ(decryptFile(container, "C:\\opened", kPassword), 1) << container;
        std::string content = pc.read("C:\\opened");
        std::filesystem::remove(pc.hostPath("C:\\opened"));
        return {content, header.name};
    }

    void setFreeSpace(char drive, std::optional<std::uint64_t> bytes) {
        std::string folder = (pc.root() / std::string(1, drive)).string();
        pc.host().setDrive(drive, FolderHost::Drive{folder, bytes, !bytes});
    }

    guitest::ApplicationScope app;
    TempPc pc{"CE"};
    PrompterScope prompts;
    std::unique_ptr<TCryptography> window;
};

}  // namespace pellix::test
