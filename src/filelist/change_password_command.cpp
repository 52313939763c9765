// SPDX-License-Identifier: GPL-3.0-or-later
// File > Change password..., and the finishing of a change that was left unfinished. The work is
// the core's (password_change.h): this file asks for the passwords and tells what came of it.

#include <algorithm>
#include <cstring>
#include <string>

#include "src/startup/appstate.h"
#include "src/filelist/file_window.h"
#include "src/filelist/long_task.h"
#include "src/dialogs/password_dialog.h"
#include "src/core/password_change.h"
#include "src/platform/secure_zero.h"

using namespace vcl;

namespace {

void infoBox(const std::string& text) {
    MessageDlg(text, mtInformation, TMsgDlgButtons() << mbOK, 0);
}

void errorBox(const std::string& text) {
    MessageDlg(text, mtError, TMsgDlgButtons() << mbOK, 0);
}

// A password held for the length of a command, wiped when it ends.
struct Secret {
    std::string text;
    Secret() = default;
    explicit Secret(std::string t) : text(std::move(t)) {}
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { pellix::secureZero(text.data(), text.size()); }
};

Secret working() {
    return Secret(std::string(pellix::workingPassword,
                              strnlen(pellix::workingPassword, sizeof pellix::workingPassword)));
}

// The password dialog, as the front dialog shows it: typed twice for a new password, once for
// one that must open a container of the secure folder. The dialog puts what it accepts in the
// working password; the one in use is put back, and the accepted one handed out.
bool askPassword(TForm* owner, bool twice, std::string& typed) {
    const Secret kept = working();
    TPasswordDlg* dialog = vcl::Create<TPasswordDlg>(owner);
    dialog->init();
    if (twice) {
        dialog->verifyPasswordNeeded(1);
    } else {
        dialog->showOneEntry();
    }
    bool accepted = false;
    for (;;) {
        const int result = dialog->ShowModal();
        if (result == mrOk && !dialog->isPasswordOK()) continue;
        accepted = result == mrOk;
        break;
    }
    if (accepted)
        typed.assign(pellix::workingPassword,
                     strnlen(pellix::workingPassword, sizeof pellix::workingPassword));
    std::memset(pellix::workingPassword, 0, sizeof pellix::workingPassword);
    std::memcpy(pellix::workingPassword, kept.text.data(), kept.text.size());
    // Nothing typed stays in the dialog, which lives on with the window.
    dialog->password->Text = "";
    dialog->verify->Text = "";
    return accepted;
}

void setWorkingPassword(const std::string& password) {
    std::memset(pellix::workingPassword, 0, sizeof pellix::workingPassword);
    std::memcpy(pellix::workingPassword, password.data(),
                std::min(password.size(), sizeof pellix::workingPassword - 1));
}

// The events of the rekey shown in the progress box, one container after the other.
pellix::core::RekeyEvents progressIn(LongTask& task) {
    pellix::core::RekeyEvents events;
    events.next = [&task](const std::string& path, std::size_t n, std::size_t count) {
        task.next("Re-encrypting " + path, static_cast<int>(n), static_cast<int>(count));
    };
    events.cancelled = [&task] { return task.cancelled(); };
    return events;
}

// What came of a change, told; true when every container is under the new password.
bool told(const pellix::core::ChangeResult& result, const std::string& folder) {
    using pellix::core::ChangeResult;
    switch (result.kind) {
        case ChangeResult::Done:
            return true;
        case ChangeResult::Busy:
            errorBox(folder + " is in use by " + result.holder +
                     ". The password was not changed: try again when it has finished.");
            return false;
        case ChangeResult::Same:
            infoBox("The new password is the one in use; nothing was changed.");
            return false;
        case ChangeResult::Neither:
            errorBox("The password of file " + (result.fault ? result.fault->path : folder) +
                     " is neither of the two passwords, so the password was not changed.");
            return false;
        case ChangeResult::Cancelled:
            infoBox("Changing the password was cancelled. The files in " + folder +
                    " are under the old or the new password; the change is finished when the "
                    "program next starts, or with Change password.");
            return false;
        case ChangeResult::Failed:
            errorBox("Changing the password of " + (result.fault ? result.fault->path : folder) +
                     " failed" +
                     (result.fault && !result.fault->reason.empty() ? ": " + result.fault->reason
                                                                    : std::string()) +
                     ". The change is finished when the program next starts, or with Change "
                     "password.");
            return false;
    }
    return false;
}

}  // namespace

bool TCryptography::finishPasswordChange() {
    infoBox("A change of password was left unfinished: some files in " + secureFolder +
            " are still under the other password. Type the other password, twice, to finish "
            "the change.");
    const Secret accepted = working();
    for (;;) {
        Secret other;
        if (!askPassword(this, true, other.text)) return false;
        pellix::core::ChangeResult result;
        {
            LongTask task(this, "Changing the password of " + secureFolder, LongTask::Cancellable);
            result = pellix::core::finishChange(secureFolder, accepted.text.c_str(),
                                                other.text.c_str(), progressIn(task), "PellixLock");
        }
        if (result.kind == pellix::core::ChangeResult::Same) {
            errorBox("That is the password typed first; type the other password of the change.");
            continue;
        }
        if (result.kind == pellix::core::ChangeResult::Neither) {
            told(result, secureFolder);
            continue;
        }
        // The direction is known now: nothing is encrypted under the password it leaves.
        if (result.kind != pellix::core::ChangeResult::Busy)
            setWorkingPassword(result.target ? other.text : accepted.text);
        if (!told(result, secureFolder)) return result.kind != pellix::core::ChangeResult::Busy;
        infoBox("The password change is finished: every file in " + secureFolder +
                " is under the new password.");
        return true;
    }
}

void TCryptography::ChangePasswordClick(TObject*) {
    if (pellix::core::changeUnderWay(secureFolder)) {
        finishPasswordChange();
        return;
    }
    const Secret current = working();
    Secret typed, fresh;
    // With no container in the folder there is nothing the current password could be tried on.
    const bool anyContainer = !pellix::core::listContainers(secureFolder).containers.empty();
    if (anyContainer) infoBox("Type the current password.");
    if (anyContainer && !askPassword(this, false, typed.text)) return;
    if (anyContainer && typed.text != current.text) {
        errorBox("Password mismatch, please type the correct password!");
        return;
    }
    infoBox("Type the new password, twice.");
    if (!askPassword(this, true, fresh.text)) return;
    pellix::core::ChangeResult result;
    {
        LongTask task(this, "Changing the password of " + secureFolder, LongTask::Cancellable);
        result = pellix::core::changePassword(secureFolder, current.text.c_str(),
                                              fresh.text.c_str(), progressIn(task), "PellixLock");
    }
    // Once the change has begun, what is encrypted goes under the password it goes to.
    if (result.kind == pellix::core::ChangeResult::Done ||
        result.kind == pellix::core::ChangeResult::Cancelled ||
        result.kind == pellix::core::ChangeResult::Failed)
        setWorkingPassword(fresh.text);
    if (told(result, secureFolder))
        infoBox("The password was changed: every file in " + secureFolder +
                " is under the new password.");
    secureFiles->Update();
}
