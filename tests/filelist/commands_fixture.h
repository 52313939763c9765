// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window open on the source folder C:\data and the secure folder E:\secure, with helpers to
// select files, script the commands' boxes and look at what the commands left on the drives.

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>

#include "src/platform/folder_lock.h"
#include "tests/filelist/window_fixture.h"

namespace pellix::test {

using Names = std::vector<std::string>;
inline const std::vector<PromptButton> kYesNo{PromptButton::Yes, PromptButton::No};
// A per-file question of a command over several files.
inline const std::vector<PromptButton> kYesNoToAll{PromptButton::Yes, PromptButton::No,
                                                   PromptButton::NoToAll, PromptButton::YesToAll};

// A host file or folder made read-only (a folder stays open for reading).
inline void readOnly(const std::filesystem::path& p) {
    namespace fs = std::filesystem;
    fs::permissions(
        p, fs::perms::owner_read | (fs::is_directory(p) ? fs::perms::owner_exec : fs::perms::none));
}

// Runs a look at the window before each box is answered, for checks in the middle of a command.
class PromptSpy : public Prompter {
  public:
    PromptSpy(ScriptedPrompter& script, std::function<void(const Prompt&)> look)
        : script_(script), look_(std::move(look)) {}
    PromptAnswer ask(const Prompt& p) override {
        look_(p);
        return script_.ask(p);
    }

  private:
    ScriptedPrompter& script_;
    std::function<void(const Prompt&)> look_;
};

class SpyScope {
  public:
    SpyScope(ScriptedPrompter& script, std::function<void(const Prompt&)> look)
        : previous_(installPrompter(std::make_unique<PromptSpy>(script, std::move(look)))) {}
    ~SpyScope() { installPrompter(std::move(previous_)); }
    SpyScope(const SpyScope&) = delete;
    SpyScope& operator=(const SpyScope&) = delete;

  private:
    std::unique_ptr<Prompter> previous_;
};

class CommandTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        workFolderFromPasswordCheck();
        pc.mkdir("C:\\data");
        pc.mkdir("E:\\secure");
    }

    // The window, with the source side on C:\data.
    TCryptography& openOnData() {
        TCryptography& w = open();
        w.compDirList->Directory = "C:\\data";
        EXPECT_EQ(w.compFiles->Directory.get(), "C:\\data");
        return w;
    }

    static void select(vcl::TCustomListBox& list, std::initializer_list<const char*> names) {
        for (const char* name : names) {
            int at = list.Items->IndexOf(name);
            ASSERT_GE(at, 0) << name;
            list.Selected[at] = true;
        }
    }

    // Reads both lists again, as the user's Refresh would, without its free-space label.
    void reread() {
        window->compFiles->Update();
        window->secureFiles->Update();
    }

    void expectInformation(const std::string& text) {
        prompts->expectDialog(PromptIcon::Information, text, {PromptButton::Ok}, PromptAnswer::Ok);
    }
    void expectError(const std::string& text) {
        prompts->expectDialog(PromptIcon::Error, text, {PromptButton::Ok}, PromptAnswer::Ok);
    }

    // What a container decrypts to under the working password; nothing when it does not.
    std::optional<std::string> decrypted(const std::string& container) {
        const std::string out = "C:\\decrypted.out";
        std::uint8_t ok = decryptFile(container, out, kPassword);
        std::optional<std::string> content;
        if (ok) content = pc.read(out);
        std::filesystem::remove(pc.hostPath(out));
        return content;
    }

    // Work files of the commands: hidden names in a folder, and the work folder's content. The
    // folder's lock, held while a command runs, is none.
    Names hiddenIn(const std::string& folder) {
        Names out;
        for (auto& name : pc.names(folder))
            if (name[0] == '.' && !isFolderLockName(name)) out.push_back(name);
        return out;
    }
    void expectNoWorkFilesLeft() {
        EXPECT_EQ(hiddenIn("E:\\secure"), Names{});
        EXPECT_EQ(hiddenIn("C:\\data"), Names{});
    }
};

}  // namespace pellix::test
