// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The file window for long work and its progress box. The drives of the simulated PC take time
// on its clock for every MiB moved, so the work is paced by its bytes, not by how fast this
// machine is; a look at the box as it comes up keeps what it showed.

#include <functional>
#include <memory>
#include <string>

#include "tests/filelist/commands_fixture.h"

namespace pellix::test {

inline constexpr std::uint32_t kMsPerMiB = 250;
inline const std::string kLong(4 << 20, 'L');   // about 2 s of work on a slow drive
inline const std::string kShort(64 << 10, 's');  // about 30 ms

// What the box showed when it came up.
struct SeenBox {
    std::string text, count;
    bool cancelShown = false;
    bool closeBox = false;
    int position = -1;
    vcl::TCursor cursor = vcl::crDefault;
};

class Progress : public CommandTest {
  protected:
    void slow(char drive) { pc.host().transfersTake(drive, kMsPerMiB); }

    static vcl::TForm* box() {
        return dynamic_cast<vcl::TForm*>(guitest::findShown("ProgressBox"));
    }
    static std::string shown(const char* name) {
        vcl::TControl* c = guitest::findControl(name);
        return c ? guitest::shownText(*c) : "";
    }
    // Once the box whose text starts with prefix is up: what it shows, then then(box).
    std::unique_ptr<guitest::When> onBox(const std::string& prefix,
                                         std::function<void(vcl::TForm&)> then = {}) {
        return std::make_unique<guitest::When>(
            [prefix] { return box() && shown("progressText").rfind(prefix, 0) == 0; },
            [this, then] {
                seen.text = shown("progressText");
                seen.count = shown("progressCount");
                vcl::TControl* cancel = guitest::findControl("progressCancel");
                seen.cancelShown = cancel && guitest::isShown(*cancel);
                seen.closeBox = guitest::hasCloseBox(*box());
                if (auto* bar = dynamic_cast<vcl::TProgressBar*>(guitest::findControl("progressBar")))
                    seen.position = bar->Position;
                seen.cursor = guitest::shownCursor();
                if (then) then(*box());
            });
    }
    static void escape(vcl::TForm& b) { guitest::key(b, guitest::kEscape); }
    static void clickCancel(vcl::TForm&) {
        guitest::click(*guitest::findControl("progressCancel"));
    }

    void expectNoPlainDataLeftInWorkFiles() {
        expectNoWorkFilesLeft();
        for (const std::string& name : pc.names("C:\\Temp"))
            EXPECT_EQ(pc.read("C:\\Temp\\" + name), "") << name;
    }
    void expectNoBoxLeft() {
        EXPECT_EQ(box(), nullptr);
        EXPECT_EQ(guitest::shownCursor(), vcl::crDefault);
    }

    SeenBox seen;
};

}  // namespace pellix::test
