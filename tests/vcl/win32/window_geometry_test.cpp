// The program's three windows as Windows itself has them: client areas, frames and the places of
// the controls read through the Win32 API, held against the forms' design.

#include <gtest/gtest.h>

#include "cryptography.h"
#include "dialogs_fixture.h"
#include "passentr.h"
#include "pellixdlg.h"
#include "win32_backend.h"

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

struct Placed {
    const char* name;
    const vcl::TControl* control;
    Box designed;
};

void expectPlaces(const std::vector<Placed>& table) {
    for (const Placed& p : table) {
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
    EXPECT_EQ(w.left, mi.rcMonitor.left + (mi.rcMonitor.right - mi.rcMonitor.left - form.Width) / 2);
    EXPECT_EQ(w.top, mi.rcMonitor.top + (mi.rcMonitor.bottom - mi.rcMonitor.top - form.Height) / 2);
}

class WindowGeometry : public DialogTest {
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

TEST_F(WindowGeometry, FrontDialog) {
    front.reset(vcl::Create<TPellixDialog>(nullptr));
    front->Show();
    EXPECT_EQ(clientOf(*front), (Box{0, 0, 336, 200}));
    expectCentredDialog(*front);
    expectPlaces({{"enable", front->enable, {232, 40, 81, 44}},
                  {"exit", front->exit, {232, 120, 81, 41}}});
    // The label grows only where its text needs more than its designed box, keeping its right
    // edge (it is right-aligned).
    Box label = placeOf(*front->encLabel);
    EXPECT_EQ(label.left + label.width, 36 + 173);
    EXPECT_EQ(label.top, 39);
    EXPECT_GE(label.height, 50);
    front->Hide();
}

TEST_F(WindowGeometry, PasswordDialogForANewPassword) {
    showPasswordDialog([](TPasswordDlg& p) {
        EXPECT_EQ(clientOf(p), (Box{0, 0, 287, 222}));
        expectCentredDialog(p);
        expectPlaces({{"password", p.password, {10, 57, 267, 24}},
                      {"verify", p.verify, {10, 129, 267, 24}},
                      {"verifyLbl", p.verifyLbl, {10, 99, 174, 16}},
                      {"OKBtn", p.OKBtn, {86, 177, 75, 30}},
                      {"CancelBtn", p.CancelBtn, {185, 177, 80, 30}}});
    });
}

TEST_F(WindowGeometry, PasswordDialogForAnExistingPassword) {
    container("E:\\secure\\a.lkf", "alpha123");
    showPasswordDialog([](TPasswordDlg& p) {
        // Height 184 leaves a client area 159 high; both buttons at Top 114.
        EXPECT_EQ(clientOf(p), (Box{0, 0, 287, 159}));
        expectPlaces({{"password", p.password, {10, 57, 267, 24}},
                      {"OKBtn", p.OKBtn, {86, 114, 75, 30}},
                      {"CancelBtn", p.CancelBtn, {185, 114, 80, 30}}});
        EXPECT_FALSE(IsWindowVisible(windowOf(*p.verify)));
        EXPECT_FALSE(IsWindowVisible(windowOf(*p.verifyLbl)));
    });
}

TEST_F(WindowGeometry, FileWindowAsTheFrontDialogSizesIt) {
    encryptionOn = 1;
    std::unique_ptr<TCryptography> w(vcl::Create<TCryptography>(nullptr));
    w->Height = 547;
    w->Width = 701;
    w->Show();
    // The sizeable frame and the menu bar take their share of 701 x 547; the rest is the client.
    EXPECT_EQ(clientOf(*w), (Box{0, 0, 693, 501}));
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

}  // namespace
}  // namespace pellix::test
