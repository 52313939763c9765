// SPDX-License-Identifier: GPL-3.0-or-later
// Forms, controls and the application object on the offscreen platform: geometry, fonts,
// hints, Tab order, Enter and Esc, the close box and the modal loop, OnCreate, Run and Terminate,
// the menu's shortcut.

#include "src/vcl/forms.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "src/vcl/dialogs.h"
#include "tests/vcl/gui_test_util.h"
#include "src/vcl/menus.h"
#include "tests/support/scripted_prompter.h"
#include "src/vcl/stdctrls.h"
#include "src/vcl/widgetset.h"
#include "src/platform/windows_calls.h"

namespace {

using namespace vcl;
using pellix::PromptAnswer;
using pellix::PromptButton;
using pellix::PromptIcon;
using pellix::test::PrompterScope;
namespace guitest = pellix::guitest;
using guitest::Rect;

// A password dialog as the program builds one.
class Dlg : public TForm {
  public:
    TLabel* passwdLbl;
    TEdit* password;
    TButton* OKBtn;
    TButton* CancelBtn;
    int okClicks = 0;
    int cancelClicks = 0;
    // An extra step that a test can hang on the OK button. It runs after the click is counted and
    // is skipped while it is not set.
    std::function<void()> onOk;

    // Builds the controls with the form as their owner, so the form deletes them. The sizes are
    // used as literal numbers by the geometry and density tests below, so a change here has to be
    // carried over there.
    explicit Dlg(TComponent* owner) : TForm(owner) {
        Name = "PasswordDlg";
        Caption = "Password";
        BorderStyle = bsDialog;
        Position = poScreenCenter;
        ClientWidth = 287;
        ClientHeight = 222;
        passwdLbl = new TLabel(this);
        passwdLbl->Name = "passwdLbl";
        passwdLbl->SetBounds(10, 11, 247, 32);
        passwdLbl->Caption = "Please enter password from 4 to 16 chars (0-9, A-Z, or a-z):";
        passwdLbl->WordWrap = true;
        password = new TEdit(this);
        password->Name = "password";
        password->SetBounds(10, 57, 267, 24);
        password->PasswordChar = '*';
        // OK and Cancel are created after the field and set no TabOrder of their own, so they
        // follow it as 1 and 2.
        password->TabOrder = 0;
        OKBtn = new TButton(this);
        OKBtn->Name = "OKBtn";
        OKBtn->SetBounds(86, 177, 75, 30);
        OKBtn->Caption = "OK";
        OKBtn->Default = true;
        // The button hands this result to the form before OnClick runs. A handler can therefore
        // take it back by setting mrNone, and the form stays open.
        OKBtn->ModalResult = mrOk;
        OKBtn->OnClick = [this](TObject*) {
            ++okClicks;
            if (onOk) onOk();
        };
        CancelBtn = new TButton(this);
        CancelBtn->Name = "CancelBtn";
        CancelBtn->SetBounds(185, 177, 80, 30);
        CancelBtn->Caption = "Cancel";
        CancelBtn->Cancel = true;
        CancelBtn->ModalResult = mrCancel;
        CancelBtn->OnClick = [this](TObject*) { ++cancelClicks; };
    }
};

class FormTest : public ::testing::Test {
  protected:
    // Declared before the dialog so that the application outlives it: members are destroyed in
    // reverse order.
    guitest::ApplicationScope app_;
    std::unique_ptr<Dlg> dlg_{Create<Dlg>(nullptr)};

    // Waits until the dialog is up with the focus in it, as a user would see it.
    void waitShown() {
        // Waiting for the focus as well matters to tests that send keys or check which control is
        // active. A failure here leaves only this helper; the calling step goes on.
        ASSERT_TRUE(guitest::waitFor(
            [&] { return guitest::isShown(*dlg_) && guitest::focusedControl(*dlg_); }));
    }
};

TEST_F(FormTest, GeometryReadsBackAsTheFormSetsIt) {
    EXPECT_EQ(dlg_->ClientWidth, 287);
    EXPECT_EQ(dlg_->ClientHeight, 222);
    // A dialog frame adds 6 to the width and 25 to the height: 287 + 6 = 293 and 222 + 25 = 247.
    EXPECT_EQ(dlg_->Width, 293);
    EXPECT_EQ(dlg_->Height, 247);
    Rect client = guitest::shownClientArea(*dlg_);
    EXPECT_EQ(client.width, 287);
    EXPECT_EQ(client.height, 222);

    // The front dialog's shrinking of the password dialog.
    dlg_->Height = 184;
    // Setting the outer height moves the client height by the same frame: 184 - 25 = 159. Setting
    // 159 back must give 184 again.
    EXPECT_EQ(dlg_->ClientHeight, 159);
    dlg_->ClientHeight = 159;
    EXPECT_EQ(dlg_->Height, 184);
    // With a client height of 159 this is 60 / 2 + 99 - 15 = 114, which centres the button in the
    // strip below 99.
    int top = (dlg_->ClientHeight - 99) / 2 + 99 - dlg_->OKBtn->Height / 2;
    dlg_->OKBtn->Top = top;
    EXPECT_EQ(dlg_->OKBtn->Top, 114);
    EXPECT_EQ(guitest::shownBounds(*dlg_->OKBtn), (Rect{86, 114, 75, 30}));
    EXPECT_EQ(guitest::shownBounds(*dlg_->password), (Rect{10, 57, 267, 24}));

    dlg_->Left = 263;
    dlg_->Top = 215;
    EXPECT_EQ(dlg_->Left, 263);
    EXPECT_EQ(dlg_->Height, 184);
    dlg_->SetBounds(1, 2, 300, 200);
    // SetBounds takes outer sizes, so the frame comes off: 300 - 6 = 294 and 200 - 25 = 175.
    EXPECT_EQ(dlg_->ClientWidth, 294);
    EXPECT_EQ(dlg_->ClientHeight, 175);
}

TEST_F(FormTest, SizeableFormWithMenuCountsFrameAndMenuBar) {
    // The form lives on the stack and has no owner. The menu and its item are owned by it and go
    // with it, so nothing is deleted by hand.
    TForm window(nullptr);
    auto* menu = new TMainMenu(&window);
    auto* file = new TMenuItem(&window);
    file->Caption = "&File";
    menu->Items->Add(file);
    window.Menu = menu;
    window.Height = 20 + 26 + 108 + 273 + 20 + 100;
    window.Width = 2 * 252 + 123 + 74;
    EXPECT_EQ(window.Height, 547);
    EXPECT_EQ(window.Width, 701);
    // The sums above make 547 by 701. The frame takes 27 and the menu bar 19 of the height,
    // leaving 501, and the frame takes 8 of the width, leaving 693.
    EXPECT_EQ(window.ClientHeight, 547 - 27 - 19);
    EXPECT_EQ(window.ClientWidth, 693);
    // The menu bar is shown above the client area, which keeps the form's numbers.
    window.Show();
    EXPECT_EQ(guitest::shownMenuBar(window), std::vector<std::string>{"&File"});
    Rect client = guitest::shownClientArea(window);
    // The left edge has only the frame beside it, while the menu bar also pushes the top down.
    EXPECT_GT(client.top, client.left);
    EXPECT_EQ(client.width, 693);
    EXPECT_EQ(client.height, 501);
    window.Hide();
}

TEST_F(FormTest, FontsArePixelHeightsAndFollowTheParentUntilSet) {
    dlg_->Font->Height = -13;
    // Changing a control's own font switches its ParentFont off, so later changes to the form's
    // font pass this button by. The password field is left alone and goes on following.
    dlg_->OKBtn->Font->Name = "MS Sans Serif";
    dlg_->OKBtn->Font->Height = -15;
    EXPECT_FALSE(dlg_->OKBtn->ParentFont);
    // A negative Height gives the size of the characters in pixels, so -15 is shown as 15.
    EXPECT_EQ(guitest::shownFont(*dlg_->OKBtn).pixelHeight, 15);
    EXPECT_TRUE(dlg_->password->ParentFont);
    EXPECT_EQ(dlg_->password->Font->Height, -13);
    dlg_->Font->Height = -20;
    EXPECT_EQ(dlg_->password->Font->Height, -20);
    EXPECT_EQ(guitest::shownFont(*dlg_->password).pixelHeight, 20);
    EXPECT_EQ(dlg_->OKBtn->Font->Height, -15);
    dlg_->Font->Style = TFontStyles() << fsBold;
    EXPECT_TRUE(guitest::shownFont(*dlg_->password).bold);
}

TEST_F(FormTest, HintsAreTooltipsWhenShown) {
    dlg_->password->Hint = "Enter password here";
    EXPECT_EQ(guitest::shownHint(*dlg_->password), "");  // ShowHint is off until asked for
    dlg_->password->ShowHint = true;
    EXPECT_EQ(guitest::shownHint(*dlg_->password), "Enter password here");
    dlg_->OKBtn->Hint = "Accept|Checks the password and closes the dialog";
    dlg_->ShowHint = true;  // the controls follow the form's ShowHint
    // A hint may hold two texts divided by a bar, and the tooltip takes the one before it.
    EXPECT_EQ(guitest::shownHint(*dlg_->OKBtn), "Accept");
    // Setting ShowHint on the control itself outweighs the form's, which is still on.
    dlg_->password->ShowHint = false;
    EXPECT_EQ(guitest::shownHint(*dlg_->password), "");
}

TEST_F(FormTest, TabOrderRenumbersAndTheKeyboardFollowsIt) {
    EXPECT_EQ(dlg_->password->TabOrder, 0);
    EXPECT_EQ(dlg_->OKBtn->TabOrder, 1);
    EXPECT_EQ(dlg_->CancelBtn->TabOrder, 2);
    dlg_->CancelBtn->TabOrder = 0;
    // Moving Cancel to the front pushes the others back by one. The next setting of 2 restores the
    // original order, which the keyboard walk below expects.
    EXPECT_EQ(dlg_->password->TabOrder, 1);
    EXPECT_EQ(dlg_->CancelBtn->TabOrder, 0);
    dlg_->CancelBtn->TabOrder = 2;

    std::vector<TWinControl*> seen;
    int entered = 0;
    dlg_->OKBtn->OnEnter = [&](TObject*) { ++entered; };
    // The steps run inside the modal loop, and showModal returns only when the form closes. Every
    // such block must therefore end the loop in some way, here with Esc, or the test hangs.
    int r = guitest::showModal(*dlg_, [&] {
        waitShown();
        // The focus is noted before each Tab, giving the field, OK and Cancel. The third Tab wraps
        // round to the field, and OK has been entered once.
        for (int i = 0; i < 3; ++i) {
            seen.push_back(guitest::focusedControl(*dlg_));
            guitest::key(*dlg_, guitest::kTab);
        }
        EXPECT_TRUE(dlg_->password->Focused());
        guitest::key(*dlg_, guitest::kEscape);
    });
    EXPECT_EQ(r, mrCancel);
    std::vector<TWinControl*> order{dlg_->password, dlg_->OKBtn, dlg_->CancelBtn};
    EXPECT_EQ(seen, order);
    EXPECT_EQ(entered, 1);
}

TEST_F(FormTest, OnEnterIsForANewActiveControlNotForTheFocusComingBack) {
    int entered = 0;
    dlg_->OKBtn->OnEnter = [&](TObject*) { ++entered; };
    // This test needs a box on the screen that really takes the focus, so it is answered by a key
    // press and not by a script.
    guitest::SystemPrompterScope boxes;
    int r = guitest::showModal(*dlg_, [&] {
        waitShown();
        dlg_->OKBtn->SetFocus();
        EXPECT_EQ(entered, 1);
        EXPECT_EQ(dlg_->ActiveControl, dlg_->OKBtn);
        // A box takes the focus away; when it closes the same control is active again.
        guitest::later([] {
            if (guitest::waitForBox()) guitest::boxKey(guitest::kReturn);
        });
        // The call does not return until the box is answered, so the step that presses Enter had
        // to be queued before it.
        ShowMessage("Secure Application is running");
        guitest::activate(*dlg_);
        EXPECT_TRUE(guitest::waitFor([&] { return dlg_->OKBtn->Focused(); }));
        EXPECT_EQ(entered, 1);
        guitest::key(*dlg_, guitest::kEscape);
    });
    EXPECT_EQ(r, mrCancel);
}

TEST_F(FormTest, EnterPressesTheDefaultButtonThroughTheModalLoop) {
    int r = guitest::showModal(*dlg_, [&] {
        waitShown();
        // The focus is in the field, not on a button, so Enter has to find the default button.
        EXPECT_TRUE(dlg_->password->Focused());
        guitest::typeText(*dlg_->password, "secret");
        guitest::key(*dlg_, guitest::kReturn);
    });
    EXPECT_EQ(r, mrOk);
    EXPECT_EQ(dlg_->okClicks, 1);
    EXPECT_EQ(dlg_->password->Text.get(), "secret");
    EXPECT_FALSE(guitest::isShown(*dlg_));

    // Shown again, the field keeps its text; Enter on the focused Cancel button is Cancel.
    r = guitest::showModal(*dlg_, [&] {
        // The mrOk left by the first show must not end this one: a new show starts with the result
        // cleared.
        waitShown();
        EXPECT_EQ(guitest::shownText(*dlg_->password), "secret");
        dlg_->CancelBtn->SetFocus();
        guitest::key(*dlg_, guitest::kReturn);
    });
    EXPECT_EQ(r, mrCancel);
    EXPECT_EQ(dlg_->cancelClicks, 1);
}

TEST_F(FormTest, EscClicksTheCancelButtonAndTheCloseBoxIsCancelWithoutIt) {
    int r = guitest::showModal(*dlg_, [&] {
        waitShown();
        guitest::key(*dlg_, guitest::kEscape);
    });
    EXPECT_EQ(r, mrCancel);
    EXPECT_EQ(dlg_->cancelClicks, 1);

    r = guitest::showModal(*dlg_, [&] {
        waitShown();
        guitest::closeBox(*dlg_);
    });
    EXPECT_EQ(r, mrCancel);
    EXPECT_EQ(dlg_->cancelClicks, 1);  // the close box does not click Cancel
}

// Without biSystemMenu the title bar has no close box, and closing the window as the close box
// would does nothing: only the program ends the loop.
TEST_F(FormTest, WithoutItsSystemMenuAFormHasNoCloseBoxAndTheUserCannotCloseIt) {
    EXPECT_TRUE(dlg_->BorderIcons.get().Contains(biSystemMenu));
    dlg_->BorderIcons = TBorderIcons();
    int r = guitest::showModal(*dlg_, [&] {
        waitShown();
        EXPECT_FALSE(guitest::hasCloseBox(*dlg_));
        guitest::closeBox(*dlg_);
        // Passing means that the wait runs out. The limit is kept short because a correct form
        // uses up all of it.
        EXPECT_FALSE(guitest::waitFor([&] { return !guitest::isShown(*dlg_); }, 100))
            << "the window closed";
        // Setting the result from the program ends the loop even though the user has no way to
        // close the form.
        dlg_->ModalResult = mrOk;
    });
    EXPECT_EQ(r, mrOk);

    dlg_->BorderIcons = TBorderIcons{biSystemMenu};
    r = guitest::showModal(*dlg_, [&] {
        waitShown();
        EXPECT_TRUE(guitest::hasCloseBox(*dlg_));
        guitest::closeBox(*dlg_);
    });
    EXPECT_EQ(r, mrCancel);
}

TEST_F(FormTest, TheLoopEndsOnlyAfterTheHandlerAndOnlyWhenTheResultStays) {
    // The handler sets the result and then shows a box: the form stays up under the box, and
    // closes once the handler is done.
    class Spy : public pellix::Prompter {
      public:
        explicit Spy(Dlg* d) : dlg(d) {}
        // Runs in the middle of the handler, while the box would be on the screen. Each box
        // overwrites visibleDuringBox, so at the end it tells of the last one.
        PromptAnswer ask(const pellix::Prompt& p) override {
            texts.push_back(p.text);
            visibleDuringBox = guitest::isShown(*dlg);
            return PromptAnswer::Ok;
        }
        Dlg* dlg;
        std::vector<std::string> texts;
        bool visibleDuringBox = false;
    };
    auto spy = std::make_unique<Spy>(dlg_.get());
    // The plain pointer is taken before ownership moves to installPrompter. It stays valid because
    // the spy is handed back below and kept until the checks are done.
    Spy* s = spy.get();
    auto previous = pellix::installPrompter(std::move(spy));
    dlg_->onOk = [&] {
        // On the first press the result is mrOk while the box is up and mrNone afterwards, so the
        // loop goes on. On the second press mrOk stays and the form closes. A loop that ended as
        // soon as the result was set would close the form under the first box.
        dlg_->ModalResult = mrOk;
        win::MessageBoxA(nullptr, "Password is too short, minimum 4 chars!", "Error",
                         win::MB_ICONINFORMATION);
        if (dlg_->okClicks == 1) dlg_->ModalResult = mrNone;  // the first press keeps the form open
    };
    int r = guitest::showModal(*dlg_, [&] {
        waitShown();
        guitest::click(*dlg_->OKBtn);
        // The next step runs once the loop has gone round again with the result reset.
        guitest::later([&] {
            EXPECT_TRUE(guitest::isShown(*dlg_));
            guitest::click(*dlg_->OKBtn);
        });
    });
    auto spyBack = pellix::installPrompter(std::move(previous));  // keeps the spy for the checks
    EXPECT_EQ(r, mrOk);
    EXPECT_EQ(dlg_->okClicks, 2);
    // Two presses, one box each.
    EXPECT_EQ(s->texts.size(), 2u);
    EXPECT_TRUE(s->visibleDuringBox);
}

TEST_F(FormTest, AnExceptionFromAHandlerIsShownAndTheFormGoesOn) {
    Application->Title = "PellixLock";
    PrompterScope script;
    script->expectException("Cannot create C:\\Temp\\ directory.");
    // Without a result of its own the button cannot close the form, so a form that disappears here
    // would be the exception's doing.
    dlg_->OKBtn->ModalResult = mrNone;
    dlg_->onOk = [] { throw Exception("Cannot create C:\\Temp\\ directory."); };
    int r = guitest::showModal(*dlg_, [&] {
        waitShown();
        guitest::click(*dlg_->OKBtn);
        // Checked straight after the click, without waiting: the handler and its exception box are
        // finished by the time click returns.
        EXPECT_EQ(script->pending(), 0u);
        EXPECT_TRUE(guitest::isShown(*dlg_));
        guitest::key(*dlg_, guitest::kEscape);
    });
    EXPECT_EQ(r, mrCancel);
    EXPECT_EQ(dlg_->okClicks, 1);
}

TEST_F(FormTest, ShowModalRefusesAVisibleForm) {
    dlg_->Show();
    // The refusal comes before a loop is started, and the form stays visible, so it has to be
    // hidden by hand.
    EXPECT_THROW(dlg_->ShowModal(), EInvalidOperation);
    dlg_->Hide();
}

TEST_F(FormTest, ClickOutsideAModalShowJustSetsTheResult) {
    // The click works without a modal loop: the result is set and the handler runs, but there is
    // no loop to act on the result.
    dlg_->OKBtn->Click();
    EXPECT_EQ(dlg_->ModalResult, mrOk);
    EXPECT_EQ(dlg_->okClicks, 1);
}

TEST_F(FormTest, EditHidesThePasswordBehindItsCharacterWithoutALengthLimit) {
    EXPECT_EQ(guitest::shownPasswordChar(*dlg_->password), '*');
    int changes = 0;
    dlg_->password->OnChange = [&](TObject*) { ++changes; };
    // The dialog's label asks for at most 16 characters, but the field does not enforce that: 40
    // go in and read back whole.
    std::string longText(40, 'x');
    dlg_->password->Text = longText;
    EXPECT_EQ(dlg_->password->Text.get(), longText);
    // Text set by the program fires OnChange once, unlike the list boxes, where the program's own
    // change is no click.
    EXPECT_EQ(changes, 1);
    dlg_->password->MaxLength = 4;
    // A limit set later also cuts the text already there.
    EXPECT_EQ(dlg_->password->Text.get(), "xxxx");
    dlg_->password->PasswordChar = '\0';
    EXPECT_EQ(guitest::shownPasswordChar(*dlg_->password), '\0');
    EXPECT_EQ(guitest::shownText(*dlg_->password), "xxxx");
}

TEST_F(FormTest, LabelsShowAcceleratorsAndRightAlignedTextGrowsLeft) {
    auto* lbl = new TLabel(dlg_.get());
    lbl->SetBounds(216, 41, 57, 16);
    lbl->Alignment = taRightJustify;
    lbl->Caption = "1048576KB && more Available";
    // A doubled ampersand is shown as one; a single one would mark an accelerator.
    EXPECT_EQ(guitest::shownText(*lbl), "1048576KB & more Available");
    EXPECT_EQ(lbl->Width, 57);  // the set size is what the program reads
    EXPECT_EQ(lbl->Left, 216);
    Rect shown = guitest::shownBounds(*lbl);
    // The text needs more than the 57 units set, so the shown label is wider and starts left of
    // 216, with its right edge still at 273. Without AutoSize it falls back to exactly the bounds
    // that were set.
    EXPECT_GT(shown.width, 57);
    EXPECT_EQ(shown.left + shown.width, 216 + 57);  // the right edge stays
    lbl->AutoSize = false;
    EXPECT_EQ(guitest::shownBounds(*lbl), (Rect{216, 41, 57, 16}));
}

TEST_F(FormTest, PropertiesCopyValuesNotBindings) {
    Dlg other(nullptr);
    other.Caption = "Other";
    // Both sides are property objects. The assignment must copy the text and not tie the two
    // together, so the later change to the other form does not arrive here.
    dlg_->Caption = other.Caption;
    other.Caption = "Changed";
    EXPECT_EQ(dlg_->Caption.get(), "Other");
    EXPECT_TRUE(dlg_->Caption == "Other");
    EXPECT_EQ(dlg_->Caption + " dialog", "Other dialog");
    EXPECT_EQ(guitest::shownText(*dlg_), "Other");
}

// ---- the screen's density

struct Density {
    int ppi;
    // What the design's 287 x 222, the OK button at (86, 177, 75, 30) and a 15-pixel font show as.
    Rect client, okButton;
    // The shown height in pixels, positive, where the design's Font->Height is negative.
    int okFont;
    // Lets the test framework print the parameter in words when a case fails, in place of its raw
    // bytes.
    friend void PrintTo(const Density& d, std::ostream* os) { *os << d.ppi << " pixels per inch"; }
};

class ScaledForm : public ::testing::TestWithParam<Density> {
  protected:
    guitest::ApplicationScope app_;
    // Stands between the application and the dialog because a form takes its density when it is
    // made. Declared after the dialog, it would come too late.
    guitest::PixelsPerInchScope ppi_{GetParam().ppi};
    std::unique_ptr<Dlg> dlg_{Create<Dlg>(nullptr)};
};

TEST_P(ScaledForm, ShowsItsDesignScaledAndReadsBackItsOwnNumbers) {
    const Density& d = GetParam();
    EXPECT_EQ(Screen->PixelsPerInch, d.ppi);
    dlg_->OKBtn->Font->Height = -15;
    dlg_->Show();
    Rect client = guitest::shownClientArea(*dlg_);
    EXPECT_EQ(client.width, d.client.width);
    EXPECT_EQ(client.height, d.client.height);
    EXPECT_EQ(guitest::shownBounds(*dlg_->OKBtn), d.okButton);
    EXPECT_EQ(guitest::shownFont(*dlg_->OKBtn).pixelHeight, d.okFont);
    // The program's numbers stay the design's, and its own arithmetic with them at run time is
    // shown scaled as the design is: the front dialog's shrinking of this dialog.
    EXPECT_EQ(dlg_->ClientWidth, 287);
    EXPECT_EQ(dlg_->OKBtn->Width, 75);
    EXPECT_EQ(dlg_->OKBtn->Font->Height, -15);
    dlg_->Height = 184;
    dlg_->OKBtn->Top = (dlg_->ClientHeight - 99) / 2 + 99 - dlg_->OKBtn->Height / 2;
    EXPECT_EQ(dlg_->ClientHeight, 159);
    EXPECT_EQ(dlg_->OKBtn->Top, 114);
    // Whole-number division, which gives 1 and 2 for the densities used. A density such as 144
    // would also give 1, so adding one to the list below means changing this.
    const int f = d.ppi / 96;
    EXPECT_EQ(guitest::shownClientArea(*dlg_).height, 159 * f);
    // At 192 pixels per inch the button moved to 114 is shown at (172, 228, 150, 60).
    EXPECT_EQ(guitest::shownBounds(*dlg_->OKBtn), (Rect{86 * f, 114 * f, 75 * f, 30 * f}));
    // A label measures its text in the shown font and grows, in the form's numbers, from its
    // right edge.
    auto* lbl = new TLabel(dlg_.get());
    lbl->SetBounds(216, 41, 57, 16);
    lbl->Alignment = taRightJustify;
    lbl->Caption = "1048576KB & more Available";
    Rect shown = guitest::shownBounds(*lbl);
    EXPECT_GT(shown.width, 57 * f);
    // The right edge is 273 in the form's numbers, so 546 pixels at the double density.
    EXPECT_EQ(shown.left + shown.width, (216 + 57) * f);
    EXPECT_EQ(shown.height, 16 * f);
    EXPECT_EQ(lbl->Width, 57);
    dlg_->Hide();
}

TEST_P(ScaledForm, NotScaledItShowsItsNumbersAsThePixels) {
    dlg_->Scaled = false;
    dlg_->Show();
    EXPECT_EQ(guitest::shownClientArea(*dlg_).width, 287);
    EXPECT_EQ(guitest::shownBounds(*dlg_->OKBtn), (Rect{86, 177, 75, 30}));
    // The field follows the form's font, whose 13 pixels are now shown as they are at either
    // density.
    EXPECT_EQ(guitest::shownFont(*dlg_->password).pixelHeight, 13);
    // And back: the form takes the screen's density again, controls and fonts with it.
    dlg_->Scaled = true;
    EXPECT_EQ(guitest::shownClientArea(*dlg_).width, GetParam().client.width);
    EXPECT_EQ(guitest::shownBounds(*dlg_->OKBtn), GetParam().okButton);
    dlg_->Hide();
}

TEST_P(ScaledForm, ALargeFormStillFitsTheScreenAndEveryControlCanBeReached) {
    // Larger than any test screen at 192 pixels per inch: it is made smaller and scrolls, in the
    // screen's pixels, however the density took it there.
    TForm window(nullptr);
    window.ClientWidth = 700;
    window.ClientHeight = 560;
    // The button ends at 690 by 550, just inside the client area of 700 by 560, so on a form made
    // smaller it is the part that scrolling must bring back.
    auto* corner = PlaceControl<TButton>(&window, "corner", 600, 520, 90, 30);
    window.Show();
    const Rect work = guitest::shownWorkArea(window), frame = guitest::shownFrame(window);
    EXPECT_GE(frame.left, work.left);
    EXPECT_GE(frame.top, work.top);
    EXPECT_LE(frame.left + frame.width, work.left + work.width) << frame;
    EXPECT_LE(frame.top + frame.height, work.top + work.height) << frame;
    EXPECT_TRUE(guitest::scrollIntoView(*corner));
    // The button keeps its scaled width, 180 pixels at 192 per inch. The form scrolls and does not
    // squeeze its controls. Multiplying before dividing keeps the whole-number arithmetic exact.
    EXPECT_EQ(guitest::shownBounds(*corner).width, 90 * GetParam().ppi / 96);
    window.Hide();
}

// The first row is the design itself and the second is twice as large in every number. Both run
// all the ScaledForm tests, under names such as 192dpi.
INSTANTIATE_TEST_SUITE_P(Densities, ScaledForm,
                         ::testing::Values(Density{96, {0, 0, 287, 222}, {86, 177, 75, 30}, 15},
                                           Density{192, {0, 0, 574, 444}, {172, 354, 150, 60}, 30}),
                         [](const auto& p) { return std::to_string(p.param.ppi) + "dpi"; });

TEST(ScaledControls, ControlsThatTouchInTheDesignTouchOnTheScreen) {
    guitest::ApplicationScope app;
    guitest::PixelsPerInchScope ppi(144);  // 150 %: halves round
    TForm form(nullptr);
    auto* a = PlaceControl<TButton>(&form, "a", 11, 11, 75, 25);
    auto* b = PlaceControl<TButton>(&form, "b", 86, 11, 75, 25);
    form.Show();
    const Rect sa = guitest::shownBounds(*a), sb = guitest::shownBounds(*b);
    // The design edge both share is 86, shown at 86 * 1.5 = 129. Rounding the first button's left
    // and width separately would give 17 + 113 = 130 and overlap its neighbour by a pixel, so
    // edges must be rounded, not sizes.
    EXPECT_EQ(sa.left + sa.width, sb.left);
    EXPECT_EQ(sa.top, sb.top);
    EXPECT_EQ(sa.height, sb.height);
    EXPECT_EQ(sb.left, 129);
    form.Hide();
}

TEST(ScaledControls, AFormKeepsTheDensityItWasMadeAt) {
    guitest::ApplicationScope app;
    std::unique_ptr<TForm> form;
    {
        // This scope ends before the button is added. The new button is still doubled, from (10,
        // 10, 50, 20) to (20, 20, 100, 40), because it takes the density from its form and not
        // from the screen.
        guitest::PixelsPerInchScope ppi(192);
        form = std::make_unique<TForm>(nullptr);
        form->ClientWidth = 200;
    }
    auto* button = PlaceControl<TButton>(form.get(), "later", 10, 10, 50, 20);
    form->Show();
    EXPECT_EQ(guitest::shownClientArea(*form).width, 400);
    EXPECT_EQ(guitest::shownBounds(*button), (Rect{20, 20, 100, 40}));
    form->Hide();
}

class CreatedForm : public TForm {
  public:
    TButton* enable;
    // Belongs to the test and must outlive the form, which writes to it from the constructor and
    // from OnCreate.
    std::vector<std::string>* log;
    bool fail = false;
    CreatedForm(TComponent* owner, std::vector<std::string>* l, bool raise = false)
        : TForm(owner), log(l), fail(raise) {
        enable = new TButton(this);
        enable->Caption = "Enter (&E)";
        // The constructor only attaches the handler. Reading the button's caption in it proves
        // that the controls are ready by the time it runs.
        OnCreate = [this](TObject*) {
            log->push_back("OnCreate sees " + enable->Caption.get());
            if (fail) throw Exception("Cannot create E:\\secure directory.");
            log->push_back("OnCreate done");
        };
        log->push_back("constructed");
    }
};

TEST(FormCreate, OnCreateRunsOnceAfterConstructionAndItsExceptionIsShown) {
    guitest::ApplicationScope app;
    Application->Title = "PellixLock";
    std::vector<std::string> log;
    std::unique_ptr<CreatedForm> f(Create<CreatedForm>(nullptr, &log));
    EXPECT_EQ(log, (std::vector<std::string>{"constructed", "OnCreate sees Enter (&E)",
                                             "OnCreate done"}));
    // Create has already run OnCreate, so calling this again must add nothing to the log.
    f->AfterConstruction();
    EXPECT_EQ(log.size(), 3u);

    PrompterScope script;
    script->expectException("Cannot create E:\\secure directory.");
    log.clear();
    std::unique_ptr<CreatedForm> g(Create<CreatedForm>(nullptr, &log, true));
    ASSERT_NE(g, nullptr);  // the form is still made
    // The log stops before "OnCreate done", because the exception leaves the handler there. It
    // goes to the exception box and not to the caller of Create.
    EXPECT_EQ(log, (std::vector<std::string>{"constructed", "OnCreate sees Enter (&E)"}));
}

TEST(FormCreate, AFormMadeWithNewGetsItsOnCreateWhenFirstShown) {
    guitest::ApplicationScope app;
    std::vector<std::string> log;
    std::unique_ptr<CreatedForm> f(new CreatedForm(nullptr, &log));
    // Plain new runs only the constructor, which leaves one entry. The first Show then adds the
    // two from OnCreate.
    EXPECT_EQ(log.size(), 1u);
    f->Show();
    EXPECT_EQ(log.size(), 3u);
    f->Hide();
}

class MainForm : public TForm {
  public:
    // Static, so it outlasts a single test. The test that fills it sets it back to null before the
    // application scope ends, since the application owns the form it points to.
    static inline MainForm* global = nullptr;
    MainForm* seenInCreate = nullptr;
    bool terminateInCreate = false;
    explicit MainForm(TComponent* owner) : TForm(owner) {
        Name = "PellixDialog";
        Caption = "PellixLock";
        BorderStyle = bsDialog;
        OnCreate = [this](TObject*) {
            // Notes what the global reference held during OnCreate, so a test can check that
            // CreateForm had already set it.
            seenInCreate = global;
            if (terminateInCreate) Application->Terminate();
        };
    }
};

TEST(ApplicationRun, CreateFormMakesTheMainFormAndItsCloseBoxEndsRun) {
    guitest::ApplicationScope app;
    Application->Initialize();
    Application->Title = "PellixLock";
    Application->CreateForm(MainForm::global);
    ASSERT_NE(MainForm::global, nullptr);
    EXPECT_EQ(MainForm::global->seenInCreate, MainForm::global);  // the reference is set first
    EXPECT_EQ(Application->MainForm, MainForm::global);
    EXPECT_EQ(MainForm::global->Owner, Application);
    MainForm* second = nullptr;
    Application->CreateForm(second);
    // Only the first form created becomes the main form; later ones leave it in place.
    EXPECT_EQ(Application->MainForm, MainForm::global);

    bool wasShown = false;
    guitest::later([&] {
        // Queued before Run, which does not return until the main form closes. Both forms have the
        // same Name, so comparing the pointer also proves that Run showed the main one.
        wasShown = guitest::waitForShown("PellixDialog") == MainForm::global;
        guitest::closeBox(*MainForm::global);
    });
    Application->Run();
    EXPECT_TRUE(wasShown);
    EXPECT_TRUE(Application->Terminated);
    EXPECT_FALSE(guitest::isShown(*MainForm::global));
    MainForm::global = nullptr;
}

TEST(ApplicationRun, TerminateBeforeRunEndsItAtOnce) {
    guitest::ApplicationScope app;
    MainForm* main = nullptr;
    // Creation runs Terminate (the user cancelled a prompt in OnCreate).
    struct Cancelling : MainForm {
        // The flag is set after the base constructor has attached OnCreate. That is early enough,
        // as the handler reads it only when CreateForm runs it on the finished form.
        explicit Cancelling(TComponent* o) : MainForm(o) { terminateInCreate = true; }
    };
    Cancelling* c = nullptr;
    Application->CreateForm(c);
    main = c;
    EXPECT_TRUE(Application->Terminated);
    Application->Run();  // returns without waiting for anything
    EXPECT_FALSE(guitest::isShown(*main));
}

TEST(ApplicationRun, TerminateEndsAModalShowWithCancel) {
    guitest::ApplicationScope app;
    std::unique_ptr<Dlg> d(Create<Dlg>(nullptr));
    int r = guitest::showModal(*d, [&] {
        ASSERT_TRUE(guitest::waitFor([&] { return guitest::isShown(*d); }));
        Application->Terminate();
    });
    EXPECT_EQ(r, mrCancel);
    // Terminate gives the same result as Cancel but does not press the button, so its handler must
    // not have run.
    EXPECT_EQ(d->cancelClicks, 0);
}

TEST(Menu, CtrlQRunsTheQuitItem) {
    guitest::ApplicationScope app;
    // The value is 16384 for Ctrl plus 81, the character code of Q.
    EXPECT_EQ(ShortCut('Q', TShiftState() << ssCtrl), 16465);
    std::unique_ptr<Dlg> d(Create<Dlg>(nullptr));
    auto* menu = new TMainMenu(d.get());
    auto* file = new TMenuItem(d.get());
    file->Caption = "&File";
    auto* quit = new TMenuItem(d.get());
    quit->Caption = "&Quit";
    quit->ShortCut = 16465;
    int quits = 0;
    quit->OnClick = [&](TObject* sender) {
        ++quits;
        EXPECT_EQ(sender, quit);
        // No button of the dialog gives mrAbort, so this result can only have come from the menu
        // item.
        d->ModalResult = mrAbort;
    };
    menu->Items->Add(file);
    file->Add(quit);
    d->TForm::Menu = menu;
    EXPECT_EQ(file->Count, 1);
    EXPECT_EQ(quit->Parent, file);
    EXPECT_EQ(guitest::shownShortCut(*quit), "Ctrl+Q");

    int r = guitest::showModal(*d, [&] {
        ASSERT_TRUE(guitest::waitFor([&] { return guitest::isActive(*d); }));
        EXPECT_EQ(guitest::shownMenuBar(*d), std::vector<std::string>{"&File"});
        guitest::key(*d, 'Q', TShiftState() << ssCtrl);
    });
    EXPECT_EQ(r, mrAbort);
    EXPECT_EQ(quits, 1);

    // Items leave the menu as they go.
    delete quit;
    // The dialog owns the item, yet it may be deleted earlier by hand. Its parent drops it from
    // the list, and the count goes from 1 to 0.
    EXPECT_EQ(file->Count, 0);
}

}  // namespace

namespace {

// Done and File > Quit end the process from inside the file window's modal loop.
void exitFromInsideAModalForm() {
    guitest::ApplicationScope app;
    std::unique_ptr<Dlg> d(Create<Dlg>(nullptr));
    // Replaces the handler the dialog attached itself. The call does not return, so the modal loop
    // never gets to finish normally.
    d->OKBtn->OnClick = [](TObject*) { win::ExitProcess(0); };
    guitest::showModal(*d, [&] { guitest::key(*d, guitest::kReturn); });
    // A code other than the expected 0, so a process that was not ended by the button fails the
    // test and cannot pass by accident.
    std::_Exit(3);  // not reached when the button ended the process
}

TEST(ProcessExit, EndsTheProcessFromInsideAModalLoopWithItsCode) {
    // In this style the child process starts the test program afresh and does not go on from a
    // copy of the running one, so it sets up its own application and window.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The function runs in a child process, so the exit ends only that child, and the test run
    // continues.
    EXPECT_EXIT(exitFromInsideAModalForm(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
