// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A question that a command asks about each file it works on ("replace it?", "delete it?").
// When the command runs over more than one file, the box offers the VCL's No to All and Yes to
// All beside Yes and No: such an answer stands for every later asking of the same question in
// that run, and the box is not shown again. With one file the box is the plain Yes/No one.

#include <string>

#include "src/vcl/dialogs.h"

namespace pellix {

class FileQuestion {
  public:
    explicit FileQuestion(bool manyFiles) : manyFiles_(manyFiles) {}

    // mrYes or mrNo, given now or for all earlier; otherwise what the box answered (mrCancel
    // for its close box), which the caller reads as the single-file box's answer.
    int ask(const std::string& text, vcl::TMsgDlgType type);

  private:
    bool manyFiles_;
    int forAll_ = vcl::mrNone;
};

}  // namespace pellix
