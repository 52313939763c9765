// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/scripted_prompter.h"

#include <gtest/gtest.h>

namespace pellix::test {

namespace {
const char* kindName(PromptKind k) {
    switch (k) {
        case PromptKind::MessageBox: return "MessageBox";
        case PromptKind::MessageDlg: return "MessageDlg";
        case PromptKind::ShowMessage: return "ShowMessage";
        case PromptKind::Exception: return "Exception";
    }
    return "?";
}
const char* iconName(PromptIcon i) {
    switch (i) {
        case PromptIcon::None: return "none";
        case PromptIcon::Information: return "information";
        case PromptIcon::Warning: return "warning";
        case PromptIcon::Error: return "error";
        case PromptIcon::Question: return "question";
    }
    return "?";
}
bool same(const Prompt& a, const Prompt& b) {
    return a.kind == b.kind && a.caption == b.caption && a.text == b.text && a.icon == b.icon &&
           a.buttons == b.buttons;
}
}  // namespace

std::string describe(const Prompt& p) {
    std::string s = std::string(kindName(p.kind)) + " [" + p.caption + "] \"" + p.text + "\" icon " +
                    iconName(p.icon) + " buttons";
    for (auto b : p.buttons) s += std::string(" ") + buttonName(b);
    return s;
}

ScriptedPrompter::~ScriptedPrompter() {
    if (!verified_) verifyDone();
}

void ScriptedPrompter::verifyDone() {
    verified_ = true;
    for (auto& e : queue_) ADD_FAILURE() << "expected box never shown: " << describe(e.prompt);
    queue_.clear();
}

PromptAnswer ScriptedPrompter::ask(const Prompt& p) {
    transcript_.push_back(p);
    if (queue_.empty()) {
        ADD_FAILURE() << "unexpected box: " << describe(p);
        return PromptAnswer::Closed;
    }
    Expected e = queue_.front();
    queue_.pop_front();
    if (!same(e.prompt, p)) {
        ADD_FAILURE() << "box differs\n  expected: " << describe(e.prompt) << "\n  shown:    " << describe(p);
    }
    return e.answer;
}

ScriptedPrompter& ScriptedPrompter::expect(Prompt p, PromptAnswer answer) {
    queue_.push_back({std::move(p), answer});
    return *this;
}

ScriptedPrompter& ScriptedPrompter::expectMessageBox(std::string caption, std::string text,
                                                     PromptIcon icon, std::vector<PromptButton> buttons,
                                                     PromptAnswer answer) {
    return expect({PromptKind::MessageBox, std::move(caption), std::move(text), icon, std::move(buttons)},
                  answer);
}

ScriptedPrompter& ScriptedPrompter::expectShowMessage(std::string text, PromptAnswer answer) {
    return expect({PromptKind::ShowMessage, applicationTitle, std::move(text), PromptIcon::None,
                   {PromptButton::Ok}},
                  answer);
}

ScriptedPrompter& ScriptedPrompter::expectDialog(PromptIcon type, std::string text,
                                                 std::vector<PromptButton> buttons, PromptAnswer answer) {
    std::string caption = type == PromptIcon::Information ? "Information"
                          : type == PromptIcon::Warning   ? "Warning"
                          : type == PromptIcon::Error     ? "Error"
                                                          : "Confirm";
    return expect({PromptKind::MessageDlg, caption, std::move(text), type, std::move(buttons)}, answer);
}

ScriptedPrompter& ScriptedPrompter::expectException(std::string text) {
    return expect({PromptKind::Exception, applicationTitle, std::move(text), PromptIcon::Error,
                   {PromptButton::Ok}},
                  PromptAnswer::Ok);
}

PrompterScope::PrompterScope() {
    auto s = std::make_unique<ScriptedPrompter>();
    script_ = s.get();
    previous_ = installPrompter(std::move(s));
}

PrompterScope::~PrompterScope() {
    script_->verifyDone();
    installPrompter(std::move(previous_));
}

}  // namespace pellix::test
