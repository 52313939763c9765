// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The work on one file that may take long (Encrypt, Decrypt, the sweep, the wipe) shows that it
// is working. Still running after half a second, it shows a small progress box over the window
// that runs it: what is being done to which file ("Encrypting C:\data\report.doc"), for the
// sweep "File n of m", the part done as a bar and, unless the work cannot be stopped, Cancel
// (Esc too). The box is modal: no other window of the program takes input while it is up. The
// program stays on its one thread: each report of progress lets the window system's events
// through and updates the box; before the box is up no event is let through, so the work is
// never entered twice. The busy pointer shows while the work runs.
//
// While a task lives it is the engine's progress hook: the engine calls report, and Cancel ends
// the engine call at its next report (it then fails as on a write error, and cancelled() tells
// why). The copy of a finished container onto the Pellix drive from another drive reports
// through report too, and stops at a cancel the same way; so does the wipe, which cannot stop.
//
//     LongTask task(this, "Encrypting " + source, LongTask::Cancellable);
//     if (!pellix::encryptFile(...) && task.cancelled()) ...

#include <cstdint>
#include <memory>
#include <string>

#include "src/crypto/engine.h"
#include "src/vcl/vcl.h"

class TProgressBox;

class LongTask {
  public:
    enum Stopping { Cancellable, NotCancellable };

    // over: the window that runs the work; when it is not on the screen (the sweep, before the
    // file window shows), the box goes over the program's front window.
    LongTask(vcl::TForm* over, std::string what, Stopping stopping);
    ~LongTask();
    LongTask(const LongTask&) = delete;
    LongTask& operator=(const LongTask&) = delete;

    // The next file of a task over many (the sweep): its text and "File n of m". A box that is
    // up stays; one that is not yet waits half a second from now.
    void next(std::string what, int n, int m);

    // Progress of the file's work; false once the user cancelled.
    bool report(std::uint64_t done, std::uint64_t total);
    bool cancelled() const { return cancelled_; }

    // Whether long work shows a box at all (true); false leaves the work as it was without it,
    // for measuring what the box costs.
    static bool enabled;
    // How long the work runs before the box shows.
    static constexpr std::uint32_t kShowAfterMs = 500;
    // How often the box is brought up to date while it is up.
    static constexpr std::uint32_t kUpdateEveryMs = 40;

  private:
    void show();
    void update();

    vcl::TForm* over_;
    std::string what_;
    std::string count_;
    bool cancellable_;
    bool cancelled_ = false;
    std::uint32_t start_;
    std::uint32_t lastShown_ = 0;
    std::uint64_t done_ = 0, total_ = 0;
    std::unique_ptr<TProgressBox> box_;
    std::unique_ptr<pellix::EngineProgressScope> hook_;
};
