// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/filelist/file_question.h"

namespace pellix {

int FileQuestion::ask(const std::string& text, vcl::TMsgDlgType type) {
    using namespace vcl;
    if (forAll_ != mrNone) return forAll_;
    TMsgDlgButtons buttons = TMsgDlgButtons() << mbYes << mbNo;
    if (manyFiles_) buttons << mbNoToAll << mbYesToAll;
    switch (const int answer = MessageDlg(text, type, buttons, 0)) {
        case mrYesToAll:
            return forAll_ = mrYes;
        case mrNoToAll:
            return forAll_ = mrNo;
        default:
            return answer;
    }
}

}  // namespace pellix
