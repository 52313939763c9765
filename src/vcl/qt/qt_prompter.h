// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The system prompter on Qt: every box a real QMessageBox (see system_prompter.h).

#include "src/platform/prompter.h"

namespace vcl {

class QtPrompter : public pellix::Prompter {
  public:
    pellix::PromptAnswer ask(const pellix::Prompt& prompt) override;
};

}  // namespace vcl
