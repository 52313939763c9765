// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every box the program shows goes through one Prompter: the Windows message box, the VCL's
// MessageDlg and ShowMessage, and the application's exception box. The program installs the Qt
// boxes, the container tool writes to standard error, tests script the answers.

#include <memory>
#include <string>
#include <vector>

namespace pellix {

enum class PromptKind { MessageBox, MessageDlg, ShowMessage, Exception };
enum class PromptIcon { None, Information, Warning, Error, Question };
// NoToAll and YesToAll are the VCL's answers for this file and every one after it in the run.
enum class PromptButton { Ok, Cancel, Yes, No, Abort, Retry, Ignore, NoToAll, YesToAll };

struct Prompt {
    PromptKind kind = PromptKind::MessageBox;
    std::string caption;
    std::string text;
    PromptIcon icon = PromptIcon::None;
    std::vector<PromptButton> buttons;  // in the order shown
};

// The button pressed, or Closed when the box was shut by its close button.
enum class PromptAnswer { Ok, Cancel, Yes, No, Abort, Retry, Ignore, NoToAll, YesToAll, Closed };

class Prompter {
public:
    virtual ~Prompter() = default;
    virtual PromptAnswer ask(const Prompt& prompt) = 0;
};

Prompter& prompter();
// Installs a prompter and returns the previous one (tests put theirs back).
std::unique_ptr<Prompter> installPrompter(std::unique_ptr<Prompter> next);

// Writes each box to standard error as "caption: text" and answers with its first button.
class ConsolePrompter : public Prompter {
public:
    PromptAnswer ask(const Prompt& prompt) override;
};

// The application's title, the caption of ShowMessage and of the exception box. The VCL's
// Application.Title writes it.
std::string& applicationTitle();

// The VCL's ShowMessage: the text, the application title as caption, OK, no icon. Lives here so
// that the core can show it without the GUI layer.
void showMessage(const std::string& text);

// The answer that changes nothing, given for a box that the end of the session leaves no one to
// answer: Cancel where the box has it, else No (a Yes/No question is never taken as a yes), else
// Abort, else OK.
PromptAnswer safeAnswer(const Prompt& prompt);

const char* buttonName(PromptButton b);
const char* answerName(PromptAnswer a);

}  // namespace pellix
