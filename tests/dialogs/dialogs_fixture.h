// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A small PC for the dialogs: C: with the Windows folder the registry names, the Pellix drive E:
// with its secure folder, containers made under known passwords, and the boxes scripted.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "src/startup/appstate.h"
#include "src/crypto/engine.h"
#include "src/vcl/forms.h"
#include "tests/vcl/gui_test_util.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/temp_pc.h"

namespace pellix::test {

class DialogTest : public ::testing::Test {
public:
    void SetUp() override {
        resetAppState();
        driveLetter = 'E';
        const char* key = "Software\\Microsoft\\Windows NT\\CurrentVersion";
        pc.host().addRegistryKey(win::HKEY_LOCAL_MACHINE, key);
        pc.host().setRegistryString(win::HKEY_LOCAL_MACHINE, key, "SystemRoot", "C:\\WINDOWS");
        pc.mkdir("C:\\WINDOWS\\Temp");
        pc.mkdir("E:\\secure");
        guitest::app();
        vcl::Application->Title = "PellixLock";
    }

    // A container of content under password, placed at programPath.
    void container(const std::string& programPath, const std::string& password,
                   const std::string& content = "plain content") {
        pc.write("C:\\stage", content);
        ASSERT_EQ(encryptFile("C:\\stage", "C:\\stage.lkf", password.c_str()), 1);
        pc.write(programPath, pc.read("C:\\stage.lkf"));
        std::filesystem::remove(pc.hostPath("C:\\stage"));
        std::filesystem::remove(pc.hostPath("C:\\stage.lkf"));
    }

    void expectError(const std::string& text, PromptIcon icon) {
        script->expectMessageBox("Error", text, icon, {PromptButton::Ok});
    }

    TempPc pc{"CE"};
    guitest::ApplicationScope application;
    PrompterScope script;
};

}  // namespace pellix::test
