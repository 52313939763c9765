// SPDX-License-Identifier: GPL-3.0-or-later
// The file window on a small screen: 1280 x 1024 at scale factor 2 leaves 640 x 512 of the
// forms' pixels, less than the window's designed size.

#include <cstdlib>

#include "tests/filelist/window_fixture.h"

namespace pellix::test {
namespace {

// Before the first test makes the QApplication.
const bool smallScreen = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen:configfile=" PELLIX_SMALL_SCREEN, 1);
    ::setenv("QT_SCALE_FACTOR", "2", 1);
    return true;
}();

bool inside(const guitest::Rect& outer, const guitest::Rect& r) {
    return r.left >= outer.left && r.top >= outer.top &&
           r.left + r.width <= outer.left + outer.width &&
           r.top + r.height <= outer.top + outer.height;
}

class SmallScreen : public WindowTest {};

TEST_F(SmallScreen, TheFileWindowFitsAndEveryControlCanBeReached) {
    prepareTempLocation();
    TCryptography& w = open();
    // As the front dialog sizes it.
    w.Height = 547;
    w.Width = 701;
    w.Show();
    const guitest::Rect work = guitest::shownWorkArea(w);
    ASSERT_EQ(work, (guitest::Rect{0, 0, 640, 512}));
    EXPECT_TRUE(inside(work, guitest::shownFrame(w))) << guitest::shownFrame(w);
    for (int i = 0; i < w.ControlCount; ++i) {
        vcl::TControl* c = w.Controls[i];
        SCOPED_TRACE(c->Name.get());
        EXPECT_TRUE(guitest::scrollIntoView(*c));
    }
    w.Hide();
}

TEST_F(SmallScreen, AFormThatFitsKeepsItsDesignedPlace) {
    std::unique_ptr<vcl::TForm> form(vcl::Create<vcl::TForm>(nullptr));
    form->SetBounds(40, 30, 300, 200);
    form->Show();
    EXPECT_EQ(form->Left.get(), 40);
    EXPECT_EQ(form->Top.get(), 30);
    EXPECT_EQ(form->Width.get(), 300);
    EXPECT_EQ(form->Height.get(), 200);
    form->Hide();
}

TEST_F(SmallScreen, ADialogAtItsDesignedPlaceOffTheScreenIsMovedOn) {
    std::unique_ptr<vcl::TForm> form(vcl::Create<vcl::TForm>(nullptr));
    form->BorderStyle = vcl::bsDialog;
    form->SetBounds(500, 400, 300, 200);
    form->Show();
    EXPECT_EQ(form->Left.get(), 340);
    EXPECT_EQ(form->Top.get(), 312);
    EXPECT_EQ(form->Width.get(), 300);  // it fits once moved: no smaller
    EXPECT_TRUE(inside(guitest::shownWorkArea(*form), guitest::shownFrame(*form)));
    form->Hide();
}

}  // namespace
}  // namespace pellix::test
