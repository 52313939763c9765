// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/platform/prompter.h"

#include <cstdio>

namespace pellix {

namespace {
std::unique_ptr<Prompter>& slot() {
    static std::unique_ptr<Prompter> current = std::make_unique<ConsolePrompter>();
    return current;
}

PromptAnswer answerFor(PromptButton b) {
    switch (b) {
        case PromptButton::Ok: return PromptAnswer::Ok;
        case PromptButton::Cancel: return PromptAnswer::Cancel;
        case PromptButton::Yes: return PromptAnswer::Yes;
        case PromptButton::No: return PromptAnswer::No;
        case PromptButton::Abort: return PromptAnswer::Abort;
        case PromptButton::Retry: return PromptAnswer::Retry;
        case PromptButton::Ignore: return PromptAnswer::Ignore;
        case PromptButton::NoToAll: return PromptAnswer::NoToAll;
        case PromptButton::YesToAll: return PromptAnswer::YesToAll;
    }
    return PromptAnswer::Ok;
}
}  // namespace

Prompter& prompter() { return *slot(); }

std::string& applicationTitle() {
    static std::string title;
    return title;
}

void showMessage(const std::string& text) {
    Prompt p;
    p.kind = PromptKind::ShowMessage;
    p.caption = applicationTitle();
    p.text = text;
    p.icon = PromptIcon::None;
    p.buttons = {PromptButton::Ok};
    prompter().ask(p);
}

std::unique_ptr<Prompter> installPrompter(std::unique_ptr<Prompter> next) {
    auto previous = std::move(slot());
    slot() = next ? std::move(next) : std::make_unique<ConsolePrompter>();
    return previous;
}

PromptAnswer ConsolePrompter::ask(const Prompt& p) {
    if (p.caption.empty())
        std::fprintf(stderr, "%s\n", p.text.c_str());
    else
        std::fprintf(stderr, "%s: %s\n", p.caption.c_str(), p.text.c_str());
    return p.buttons.empty() ? PromptAnswer::Ok : answerFor(p.buttons.front());
}

PromptAnswer safeAnswer(const Prompt& p) {
    auto has = [&](PromptButton b) {
        for (PromptButton x : p.buttons)
            if (x == b) return true;
        return false;
    };
    for (PromptButton b : {PromptButton::Cancel, PromptButton::No, PromptButton::Abort})
        if (has(b)) return answerFor(b);
    return PromptAnswer::Ok;
}

const char* buttonName(PromptButton b) {
    switch (b) {
        case PromptButton::Ok: return "OK";
        case PromptButton::Cancel: return "Cancel";
        case PromptButton::Yes: return "Yes";
        case PromptButton::No: return "No";
        case PromptButton::Abort: return "Abort";
        case PromptButton::Retry: return "Retry";
        case PromptButton::Ignore: return "Ignore";
        case PromptButton::NoToAll: return "No to All";
        case PromptButton::YesToAll: return "Yes to All";
    }
    return "?";
}

const char* answerName(PromptAnswer a) {
    switch (a) {
        case PromptAnswer::Ok: return "OK";
        case PromptAnswer::Cancel: return "Cancel";
        case PromptAnswer::Yes: return "Yes";
        case PromptAnswer::No: return "No";
        case PromptAnswer::Abort: return "Abort";
        case PromptAnswer::Retry: return "Retry";
        case PromptAnswer::Ignore: return "Ignore";
        case PromptAnswer::NoToAll: return "No to All";
        case PromptAnswer::YesToAll: return "Yes to All";
        case PromptAnswer::Closed: return "Closed";
    }
    return "?";
}

}  // namespace pellix
