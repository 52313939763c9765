// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/filelist/long_task.h"

#include <algorithm>

#include "src/platform/windows_calls.h"

using namespace vcl;

// The box: the text of the work, the count of a sweep, the bar and Cancel.
class TProgressBox : public TForm {
  public:
    TProgressBox(TComponent* AOwner, bool cancellable) : TForm(AOwner) {
        Name = "ProgressBox";
        Caption = Application->Title.get();
        BorderStyle = bsDialog;
        // Work that cannot be stopped (the wipe) offers no close box that would do nothing.
        if (!cancellable) BorderIcons = TBorderIcons();
        Position = poOwnerFormCenter;
        Font->Name = "MS Sans Serif";
        Font->Height = -14;
        ClientWidth = 420;
        ClientHeight = cancellable ? 150 : 110;
        // Two lines for a long path.
        progressText = PlaceControl<TLabel>(this, "progressText", 16, 14, 388, 38);
        progressText->AutoSize = false;
        progressText->WordWrap = true;
        progressText->ShowAccelChar = false;
        progressCount = PlaceControl<TLabel>(this, "progressCount", 16, 52, 388, 18);
        progressCount->AutoSize = false;
        progressBar = PlaceControl<TProgressBar>(this, "progressBar", 16, 76, 388, 18);
        progressBar->Max = kSteps;
        progressCancel = PlaceControl<TButton>(this, "progressCancel", 165, 108, 90, 28);
        progressCancel->Caption = "Cancel";
        progressCancel->Cancel = true;
        progressCancel->ModalResult = mrCancel;
        progressCancel->Visible = cancellable;
        // Esc cancels; Enter, meant for the window below, must not.
        progressCancel->TabStop = false;
    }

    static constexpr int kSteps = 1000;
    TLabel* progressText;
    TLabel* progressCount;
    TProgressBar* progressBar;
    TButton* progressCancel;
};

bool LongTask::enabled = true;

namespace {
// The window the box goes over: the one that runs the work when it is up, else the front one.
TForm* frontWindow(TForm* over) {
    if (over && over->Visible) return over;
    for (int i = Screen->FormCount - 1; i >= 0; --i)
        if (TForm* f = Screen->Forms[i]; f->Visible) return f;
    return over;
}
}  // namespace

LongTask::LongTask(TForm* over, std::string what, Stopping stopping)
    : over_(over),
      what_(std::move(what)),
      cancellable_(stopping == Cancellable),
      start_(win::GetTickCount()) {
    if (!enabled) return;
    hook_ = std::make_unique<pellix::EngineProgressScope>(
        [this](std::uint64_t done, std::uint64_t total) { return report(done, total); });
    Screen->Cursor = crAppStart;
}

LongTask::~LongTask() {
    if (!enabled) return;
    hook_.reset();
    if (box_) box_->EndModal();
    box_.reset();
    Screen->Cursor = crDefault;
}

void LongTask::next(std::string what, int n, int m) {
    what_ = std::move(what);
    count_ = "File " + std::to_string(n) + " of " + std::to_string(m);
    done_ = total_ = 0;
    if (box_)
        update();
    else
        start_ = win::GetTickCount();
}

bool LongTask::report(std::uint64_t done, std::uint64_t total) {
    if (!enabled) return true;
    done_ = done;
    total_ = total;
    const std::uint32_t now = win::GetTickCount();
    if (!box_ && now - start_ >= kShowAfterMs) show();
    // Drawing the box at every report would cost the work a few per cent; a few times a second
    // is all the eye and a click on Cancel need.
    if (box_ && (now - lastShown_ >= kUpdateEveryMs || done >= total)) {
        lastShown_ = now;
        update();
        Application->ProcessMessages();
        if (cancellable_ && box_->ModalResult == mrCancel) cancelled_ = true;
    }
    // The end of the session ends the work as Cancel does, so that the program can leave.
    if (cancellable_ && Application->Terminated) cancelled_ = true;
    return !cancelled_;
}

void LongTask::show() {
    box_ = std::make_unique<TProgressBox>(frontWindow(over_), cancellable_);
    update();
    box_->BeginModal();
    lastShown_ = win::GetTickCount() - kUpdateEveryMs;
}

void LongTask::update() {
    box_->progressText->Caption = what_;
    box_->progressCount->Caption = count_;
    box_->progressBar->Position =
        total_ == 0 ? 0
                    : static_cast<int>(std::min<std::uint64_t>(done_, total_) *
                                       TProgressBox::kSteps / total_);
}
