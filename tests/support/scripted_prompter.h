// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A prompter for tests: each box the code shows must have been expected, in order, with its exact
// kind, caption, text, icon and buttons; it gets the scripted answer. An unexpected box fails the
// test at once and is answered with Closed; expectations left over fail the test when the
// prompter goes away.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "src/platform/prompter.h"

namespace pellix::test {

struct Expected {
    Prompt prompt;
    PromptAnswer answer = PromptAnswer::Ok;
};

class ScriptedPrompter : public Prompter {
public:
    ~ScriptedPrompter() override;
    PromptAnswer ask(const Prompt& prompt) override;

    ScriptedPrompter& expect(Prompt prompt, PromptAnswer answer = PromptAnswer::Ok);
    // Shorthands for the program's kinds of boxes.
    ScriptedPrompter& expectMessageBox(std::string caption, std::string text, PromptIcon icon,
                                       std::vector<PromptButton> buttons,
                                       PromptAnswer answer = PromptAnswer::Ok);
    ScriptedPrompter& expectShowMessage(std::string text, PromptAnswer answer = PromptAnswer::Ok);
    ScriptedPrompter& expectDialog(PromptIcon type, std::string text, std::vector<PromptButton> buttons,
                                   PromptAnswer answer);
    ScriptedPrompter& expectException(std::string text);

    const std::vector<Prompt>& transcript() const { return transcript_; }
    std::size_t pending() const { return queue_.size(); }
    // Fails the test if expectations are left; called by the destructor too.
    void verifyDone();

    // The application title that ShowMessage and the exception box use as caption.
    static inline std::string applicationTitle = "PellixLock";

private:
    std::deque<Expected> queue_;
    std::vector<Prompt> transcript_;
    bool verified_ = false;
};

std::string describe(const Prompt& p);

// Installs a ScriptedPrompter for the life of the object and restores the previous prompter.
class PrompterScope {
public:
    PrompterScope();
    ~PrompterScope();
    PrompterScope(const PrompterScope&) = delete;
    PrompterScope& operator=(const PrompterScope&) = delete;
    ScriptedPrompter& operator*() { return *script_; }
    ScriptedPrompter* operator->() { return script_; }

private:
    ScriptedPrompter* script_;
    std::unique_ptr<Prompter> previous_;
};

}  // namespace pellix::test
