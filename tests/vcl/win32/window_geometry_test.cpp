// SPDX-License-Identifier: GPL-3.0-or-later
// The program's three windows as Windows itself has them: client areas, frames, the places of
// the controls and their fonts read through the Win32 API, held against the forms' design, at
// 96 pixels per inch (the design's pixels as they are) and at 192 (all of it doubled); and the
// layer's own boxes at both.

#include <gtest/gtest.h>

#include <cstddef>

#include "src/filelist/file_window.h"
#include "src/vcl/dialogs.h"
#include "tests/dialogs/dialogs_fixture.h"
#include "src/dialogs/password_dialog.h"
#include "src/app/front_dialog/front_dialog.h"
#include "src/vcl/win32/win32_backend.h"

namespace pellix::test {
namespace {

struct Box {
    int left, top, width, height;
    friend bool operator==(const Box&, const Box&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Box& b) {
        return os << "(" << b.left << ", " << b.top << ", " << b.width << " x " << b.height << ")";
    }
};

HWND windowOf(const vcl::TControl& c) {
    return vcl::win32::hwndOf(c.Backend());
}

Box clientOf(const vcl::TForm& form) {
    RECT r;
    GetClientRect(windowOf(form), &r);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// Where a control's window is in its form's client area.
Box placeOf(const vcl::TControl& c) {
    HWND h = windowOf(c);
    RECT r;
    GetWindowRect(h, &r);
    MapWindowPoints(nullptr, GetParent(h), reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// The screen's pixels per designed pixel in the running test.
int factor = 1;

Box scaled(const Box& b) {
    return {b.left * factor, b.top * factor, b.width * factor, b.height * factor};
}

struct Placed {
    const char* name;
    const vcl::TControl* control;
    Box designed;
};

void expectPlaces(const std::vector<Placed>& table) {
    for (const Placed& placed : table) {
        Placed p = placed;
        p.designed = scaled(p.designed);
        Box shown = placeOf(*p.control);
        if (dynamic_cast<const vcl::TLabel*>(p.control)) {
            // A label whose text needs more room than the design gave it (the system's stand-in
            // for MS Sans Serif is wider) shows larger from the same corner, never smaller.
            EXPECT_EQ(shown.left, p.designed.left) << p.name;
            EXPECT_EQ(shown.top, p.designed.top) << p.name;
            EXPECT_GE(shown.width, p.designed.width) << p.name;
            EXPECT_GE(shown.height, p.designed.height) << p.name;
        } else {
            EXPECT_EQ(shown, p.designed) << p.name;
        }
        EXPECT_TRUE(IsWindowVisible(windowOf(*p.control))) << p.name;
    }
}

// A dialog frame: a caption and no sizing border, placed at the centre of the screen by the
// form's own numbers.
void expectCentredDialog(const vcl::TForm& form) {
    HWND h = windowOf(form);
    LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
    EXPECT_TRUE(style & WS_CAPTION);
    EXPECT_FALSE(style & WS_THICKFRAME);
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    GetMonitorInfoW(MonitorFromWindow(h, MONITOR_DEFAULTTOPRIMARY), &mi);
    RECT w;
    GetWindowRect(h, &w);
    // Halves of the form's numbers round to the screen's pixels where it scales.
    const int width = factor * form.Width, height = factor * form.Height;
    EXPECT_NEAR(w.left, mi.rcMonitor.left + (mi.rcMonitor.right - mi.rcMonitor.left - width) / 2,
                factor - 1);
    EXPECT_NEAR(w.top, mi.rcMonitor.top + (mi.rcMonitor.bottom - mi.rcMonitor.top - height) / 2,
                factor - 1);
}

int fontHeightOf(HWND h) {
    auto font = reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0));
    LOGFONTW lf{};
    if (!font || !GetObjectW(font, sizeof(lf), &lf)) return 0;
    return lf.lfHeight;
}

// At the pixels per inch of the parameter, whatever the machine's.
class WindowGeometry : public DialogTest, public ::testing::WithParamInterface<int> {
  protected:
    void SetUp() override {
        DialogTest::SetUp();
        factor = GetParam() / 96;
    }
    void TearDown() override { factor = 1; }
    guitest::PixelsPerInchScope ppi_{GetParam()};

  protected:
    TPasswordDlg* passwordDialog() {
        for (int i = front->ComponentCount - 1; i >= 0; --i)
            if (auto* p = dynamic_cast<TPasswordDlg*>(front->Components[i].get())) return p;
        return nullptr;
    }
    // The password dialog as the front dialog's Enter shows it; `look` runs while it is up.
    void showPasswordDialog(const std::function<void(TPasswordDlg&)>& look) {
        front.reset(vcl::Create<TPellixDialog>(nullptr));
        front->Show();
        bool looked = false;
        guitest::later([&] {
            TPasswordDlg* p = passwordDialog();
            ASSERT_NE(p, nullptr);
            ASSERT_TRUE(guitest::waitFor([&] { return IsWindowVisible(windowOf(*p)) != FALSE; }));
            look(*p);
            looked = true;
            guitest::key(*p, guitest::kEscape);
        });
        front->enableClick(nullptr);
        EXPECT_TRUE(looked);
        front->Hide();
    }
    std::unique_ptr<TPellixDialog> front;
};

TEST_P(WindowGeometry, FrontDialog) {
    front.reset(vcl::Create<TPellixDialog>(nullptr));
    front->Show();
    EXPECT_EQ(clientOf(*front), scaled(Box{0, 0, 336, 200}));
    expectCentredDialog(*front);
    expectPlaces({{"enable", front->enable, {232, 40, 81, 44}},
                  {"exit", front->exit, {232, 120, 81, 41}}});
    // The label grows only where its text needs more than its designed box, keeping its right
    // edge (it is right-aligned).
    Box label = placeOf(*front->encLabel);
    EXPECT_EQ(label.left + label.width, (36 + 173) * factor);
    EXPECT_EQ(label.top, 39 * factor);
    EXPECT_GE(label.height, 50 * factor);
    EXPECT_EQ(fontHeightOf(windowOf(*front->encLabel)), -20 * factor);
    EXPECT_EQ(fontHeightOf(windowOf(*front->enable)), -17 * factor);
    front->Hide();
}

TEST_P(WindowGeometry, PasswordDialogForANewPassword) {
    showPasswordDialog([](TPasswordDlg& p) {
        EXPECT_EQ(clientOf(p), scaled(Box{0, 0, 287, 222}));
        EXPECT_EQ(fontHeightOf(windowOf(*p.password)), -13 * factor);
        expectCentredDialog(p);
        expectPlaces({{"password", p.password, {10, 57, 267, 24}},
                      {"verify", p.verify, {10, 129, 267, 24}},
                      {"verifyLbl", p.verifyLbl, {10, 99, 174, 16}},
                      {"OKBtn", p.OKBtn, {86, 177, 75, 30}},
                      {"CancelBtn", p.CancelBtn, {185, 177, 80, 30}}});
    });
}

TEST_P(WindowGeometry, PasswordDialogForAnExistingPassword) {
    container("E:\\secure\\a.lkf", "alpha123");
    showPasswordDialog([](TPasswordDlg& p) {
        // Height 184 leaves a client area 159 high; both buttons at Top 114.
        EXPECT_EQ(clientOf(p), scaled(Box{0, 0, 287, 159}));
        expectPlaces({{"password", p.password, {10, 57, 267, 24}},
                      {"OKBtn", p.OKBtn, {86, 114, 75, 30}},
                      {"CancelBtn", p.CancelBtn, {185, 114, 80, 30}}});
        EXPECT_FALSE(IsWindowVisible(windowOf(*p.verify)));
        EXPECT_FALSE(IsWindowVisible(windowOf(*p.verifyLbl)));
    });
}

TEST_P(WindowGeometry, FileWindowAsTheFrontDialogSizesIt) {
    encryptionOn = 1;
    std::unique_ptr<TCryptography> w(vcl::Create<TCryptography>(nullptr));
    w->Height = 547;
    w->Width = 701;
    w->Show();
    // The sizeable frame and the menu bar take their share of 701 x 547; the rest is the client.
    const Box designed = scaled(Box{0, 0, 693, 501});
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    GetMonitorInfoW(MonitorFromWindow(windowOf(*w), MONITOR_DEFAULTTOPRIMARY), &mi);
    RECT frame;
    GetWindowRect(windowOf(*w), &frame);
    if (designed.width + 16 <= mi.rcWork.right - mi.rcWork.left &&
        designed.height + 46 <= mi.rcWork.bottom - mi.rcWork.top) {
        EXPECT_EQ(clientOf(*w), designed);
    } else {
        // Twice 701 x 547 is more than the screen (Wine's desktop in the tests is 1280 x 1024):
        // the window is made to fit, and its client area scrolls over the designed one.
        EXPECT_LE(clientOf(*w).width, designed.width);
        EXPECT_GE(frame.left, mi.rcWork.left);
        EXPECT_GE(frame.top, mi.rcWork.top);
        EXPECT_LE(frame.right, mi.rcWork.right);
        EXPECT_LE(frame.bottom, mi.rcWork.bottom);
    }
    HMENU bar = GetMenu(windowOf(*w));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(GetMenuItemCount(bar), 1);
    EXPECT_TRUE(GetWindowLongPtrW(windowOf(*w), GWL_STYLE) & WS_THICKFRAME);
    expectPlaces({{"compDrvBox", w->compDrvBox, {22, 41, 252, 26}},
                  {"compDirList", w->compDirList, {22, 78, 252, 108}},
                  {"compFiles", w->compFiles, {22, 224, 252, 273}},
                  {"secureDirList", w->secureDirList, {421, 56, 252, 130}},
                  {"secureFiles", w->secureFiles, {421, 224, 252, 273}},
                  {"encrypt", w->encrypt, {286, 252, 123, 29}},
                  {"decrypt", w->decrypt, {286, 310, 123, 28}},
                  {"refresh", w->refresh, {297, 368, 104, 28}},
                  {"CryptExit", w->CryptExit, {295, 426, 106, 28}},
                  {"compLocLbl", w->compLocLbl, {32, 16, 146, 20}},
                  {"compFilesLbl", w->compFilesLbl, {25, 201, 154, 20}},
                  {"Label4", w->Label4, {425, 201, 115, 20}}});
    w->Hide();
}

// The box of the layer's own that ShowMessage shows: its buttons at the screen's density, and
// the system's message font at the density in force.
TEST_P(WindowGeometry, OwnBoxAtTheScreensDensity) {
    guitest::SystemPrompterScope system;
    HWND seen = nullptr;
    int buttonHeight = 0, buttonWidth = 0, fontHeight = 0;
    guitest::later([&] {
        ASSERT_TRUE(guitest::waitForBox().has_value());
        EnumThreadWindows(
            GetCurrentThreadId(),
            [](HWND h, LPARAM out) CALLBACK -> BOOL {
                wchar_t cls[16] = {};
                GetClassNameW(h, cls, 16);
                if (lstrcmpW(cls, L"#32770") != 0 || !IsWindowVisible(h)) return TRUE;
                *reinterpret_cast<HWND*>(out) = h;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&seen));
        ASSERT_NE(seen, nullptr);
        HWND ok = GetDlgItem(seen, IDOK);
        RECT r;
        GetWindowRect(ok, &r);
        buttonWidth = r.right - r.left;
        buttonHeight = r.bottom - r.top;
        fontHeight = fontHeightOf(ok);
        guitest::pressBoxButton("OK");
    });
    vcl::ShowMessage("Done.");
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(buttonHeight, 23 * factor);
    EXPECT_EQ(buttonWidth, 75 * factor);
    NONCLIENTMETRICSW m{};
    m.cbSize = static_cast<UINT>(offsetof(NONCLIENTMETRICSW, lfMessageFont) + sizeof(LOGFONTW));
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, m.cbSize, &m, 0));
    EXPECT_EQ(fontHeight,
              MulDiv(m.lfMessageFont.lfHeight, GetParam(), vcl::win32::systemPixelsPerInch()));
}

INSTANTIATE_TEST_SUITE_P(Densities, WindowGeometry, ::testing::Values(96, 192),
                         [](const auto& p) { return std::to_string(p.param) + "dpi"; });

}  // namespace
}  // namespace pellix::test
