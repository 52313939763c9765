// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Forms and the application object.
//
// A form is a window of its own; its controls sit in the client area at the pixel positions the
// form gives them. Width and Height include a frame of fixed size, as a Windows form's do, so that
// ClientWidth/ClientHeight and Width/Height read back as the form's own arithmetic expects:
//
//     border style           frame width   frame height
//     bsDialog, bsSingle          6             25
//     bsSizeable (default)        8             27
//     bsToolWindow                6             21
//     bsSizeToolWin               8             23
//     bsNone                      0              0
//
// plus 19 for the menu bar when the form has a Menu. (A dialog that is set to Height 184 then has
// ClientHeight 159.) The window on the screen gets the window manager's own frame; what the form
// computes with is this model. Changing the border style or the menu keeps the client area.
//
// ShowModal runs a real nested message loop until ModalResult becomes non-zero after an event has
// been handled; the Esc key clicks the form's Cancel button, Enter its Default button (or the
// focused button); the close box closes the form, which for a modal form is ModalResult mrCancel
// and for the application's main form is Application->Terminate().
//
// A form is shown on the screen's work area (the screen less the desktop's panels): one whose
// designed place would put part of it outside is moved in, and one larger than the work area is
// also made smaller, its client area then scrolling over the designed one, so that every control
// can be reached. Places and sizes that fit are kept.
//
// BeginModal shows a form as ShowModal does (only it and the boxes it opens take input) but
// without a loop of its own: the caller goes on working and lets events through with
// Application->ProcessMessages, as for a progress box over a long task, until EndModal. Closing
// it then sets ModalResult mrCancel, as for a modal form, and the form stays up.
//
// A form is designed in pixels at PixelsPerInch (96). While Scaled holds (the default), it shows
// on a screen of Screen->PixelsPerInch with its client size, its controls' positions and sizes
// and its font heights multiplied by Screen->PixelsPerInch / PixelsPerInch, taken when the form is
// made, as a VCL form scales when it is created; at 96 nothing changes, pixel for pixel. Unlike a
// VCL form, it goes on reading back (and taking) its designed numbers: Width, Top, Font->Height,
// ClientWidth after the user resized the window are all in the form's own pixels, so the
// program's arithmetic with them holds at every density and what it sets at run time is scaled
// as the design is. Left and Top on the screen, and the screen's areas, are in those pixels too.
//
// OnCreate runs once the whole form is constructed: make forms with Application->CreateForm or
// vcl::Create<T>(owner), which call AfterConstruction. (A form made with plain `new` gets its
// OnCreate when it is first shown.) An exception from OnCreate is shown in the application's
// exception box and the form is still made, as in the VCL.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "src/vcl/controls.h"
#include "src/vcl/sysutils.h"

namespace vcl {

class TButton;
class TIcon;
class TMainMenu;

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
// What the title bar offers. Without biSystemMenu there is no system menu and no close box, and
// the user cannot close the window (Alt+F4 neither): only the program does. The minimize,
// maximize and help buttons are the border style's here.
enum TBorderIcon { biSystemMenu, biMinimize, biMaximize, biHelp };
using TBorderIcons = Set<TBorderIcon>;
enum TPosition {
    poDesigned,
    poDefault,
    poDefaultPosOnly,
    poDefaultSizeOnly,
    poScreenCenter,
    poDesktopCenter,
    poMainFormCenter,
    poOwnerFormCenter
};

class TForm : public TWinControl {
    std::string getCaption() const { return caption_; }
    void setCaption(const std::string& c);
    TFormBorderStyle getBorderStyle() const { return borderStyle_; }
    void setBorderStyle(TFormBorderStyle s);
    TBorderIcons getBorderIcons() const { return borderIcons_; }
    void setBorderIcons(TBorderIcons icons);
    TPosition getPosition() const { return position_; }
    void setPosition(TPosition p) { position_ = p; }
    TWinControl* getActiveControl() const { return activeControl_; }
    void setActiveControl(TWinControl* c);
    TModalResult getModalResult() const { return modalResult_; }
    void setModalResult(TModalResult r);
    TMainMenu* getMenu() const { return menu_; }
    void setMenu(TMainMenu* m);
    TIcon* getIcon() const { return icon_.get(); }
    void setIcon(TIcon* i);
    bool getScaled() const { return scaled_; }
    void setScaled(bool s);
    int getPixelsPerInch() const { return pixelsPerInch_; }
    void setPixelsPerInch(int p);

  protected:
    int getWidth() const override;
    int getHeight() const override;
    int getClientWidth() const override { return clientWidth_; }
    void setClientWidth(int v) override;
    int getClientHeight() const override { return clientHeight_; }
    void setClientHeight(int v) override;
    void setVisible(bool v) override;
    void setParent(TWinControl* p) override;

  public:
    explicit TForm(TComponent* AOwner);
    ~TForm() override;

    Property<&TForm::getCaption, &TForm::setCaption> Caption{this};
    Property<&TForm::getBorderStyle, &TForm::setBorderStyle> BorderStyle{this};
    Property<&TForm::getBorderIcons, &TForm::setBorderIcons> BorderIcons{this};
    Property<&TForm::getPosition, &TForm::setPosition> Position{this};
    // The control that has (or, before the form is shown, will get) the focus.
    Property<&TForm::getActiveControl, &TForm::setActiveControl> ActiveControl{this};
    Property<&TForm::getModalResult, &TForm::setModalResult> ModalResult{this};
    // The form's main menu. A form class with a component of its own named Menu sets this one
    // as TForm::Menu.
    Property<&TForm::getMenu, &TForm::setMenu> Menu{this};
    // The form's own icon (setting it copies the picture); while it is empty the form shows the
    // application's.
    Property<&TForm::getIcon, &TForm::setIcon> Icon{this};
    // The form follows the screen's density (see above); false shows its numbers as the
    // screen's pixels.
    Property<&TForm::getScaled, &TForm::setScaled> Scaled{this};
    // The pixels per inch the form's numbers are designed for.
    Property<&TForm::getPixelsPerInch, &TForm::setPixelsPerInch> PixelsPerInch{this};

    TNotifyEvent OnCreate;

    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;
    void AfterConstruction() override;
    // Shows the form and waits until ModalResult is set; returns it. Raises EInvalidOperation
    // for a form that is visible already.
    int ShowModal();
    void BeginModal();
    void EndModal();
    void Close();

  protected:
    void applyGeometry() override;

  private:
    friend class TControl;
    friend class TWinControl;
    friend class TButton;
    friend class TMainMenu;
    friend class TMenuItem;
    friend class TApplication;
    ws::Form& formBackend() const;
    // From the form's numbers to the pixels shown.
    detail::Scale shownScale() const;
    void scaleChanged();
    void prepareShow();
    void fitOnScreen();
    void applyIcon();
    void applyClientSize();
    int frameWidth() const;
    int frameHeight() const;
    TButton* findButton(const std::function<bool(TButton*)>& match) const;
    void closeAsked() override;
    void dialogKey(ws::DialogKey key) override;
    void clientResized(int w, int h) override;
    void focusMovedTo(TWinControl* c);
    void menuBarChanged();
    void menuTakenAway();

    std::unique_ptr<TIcon> icon_;
    std::string caption_;
    TFormBorderStyle borderStyle_ = bsSizeable;
    TBorderIcons borderIcons_{biSystemMenu, biMinimize, biMaximize};
    TPosition position_ = poDesigned;
    TWinControl* activeControl_ = nullptr;
    TWinControl* focused_ = nullptr;  // the control that last had the focus, for OnEnter
    TModalResult modalResult_ = mrNone;
    TMainMenu* menu_ = nullptr;
    int clientWidth_ = 0, clientHeight_ = 0;
    bool scaled_ = true;
    int pixelsPerInch_ = 96;
    int screenPixelsPerInch_ = 96;  // the screen's when the form was made
    // The designed client area while the shown one is smaller and scrolls over it; 0 otherwise.
    int scrollWidth_ = 0, scrollHeight_ = 0;
    bool created_ = false;
    bool modalNoLoop_ = false;
    ws::EventLoop* modalLoop_ = nullptr;
};

// Makes a form (or any component) and finishes its construction, as the VCL's constructor
// call does: `TCryptography* window = vcl::Create<TCryptography>(this);`
template <class T, class... A>
T* Create(A&&... args) {
    T* object = new T(std::forward<A>(args)...);
    object->AfterConstruction();
    return object;
}

// Makes a control owned by the form and shown on it at its designed place, named as the program
// names it: what the form description does for each control.
template <class T>
T* PlaceControl(TForm* form, const char* name, int left, int top, int width, int height) {
    T* control = new T(form);
    control->Name = name;
    control->Parent = form;
    control->SetBounds(left, top, width, height);
    return control;
}

class TApplication : public TComponent {
    std::string getTitle() const;
    void setTitle(const std::string& t);
    TForm* getMainForm() const { return mainForm_; }
    bool getTerminated() const { return terminated_; }
    TIcon* getIcon() const;
    void setIcon(TIcon* i);

  public:
    explicit TApplication(TComponent* AOwner);
    ~TApplication() override;

    // The title is the caption of ShowMessage and of the exception box.
    Property<&TApplication::getTitle, &TApplication::setTitle> Title{this};
    ReadOnlyProperty<&TApplication::getMainForm> MainForm{this};
    ReadOnlyProperty<&TApplication::getTerminated> Terminated{this};
    // The program's icon, for every form without one of its own and for the task switcher: the
    // MAINICON resource until the program sets another.
    Property<&TApplication::getIcon, &TApplication::setIcon> Icon{this};
    bool ShowMainForm = true;

    // Makes sure the backend is ready (on Qt: the QApplication exists).
    void Initialize();
    // Makes a form owned by the application and stores it in Reference before its OnCreate runs;
    // the first form made is the main form.
    template <class T>
    void CreateForm(T*& Reference) {
        T* form = new T(this);
        Reference = form;
        form->AfterConstruction();
        if (!mainForm_) mainForm_ = form;
    }
    // Shows the main form and runs the event loop until the application is terminated (at once
    // when Terminate was called before). Returns at once without a main form.
    void Run();
    // Ends Run and every modal loop: modal forms return mrCancel, and each message box, open or
    // asked for after, answers its safe choice (pellix::safeAnswer).
    void Terminate();
    void ProcessMessages();

    // The exception box: the message (with a full stop added unless it ends in one or in other
    // punctuation, as the VCL does), the title as caption, the error icon and OK.
    void ShowException(const Exception* E);
    void ShowException(const Exception& E) { ShowException(&E); }
    // Called in a catch block: shows the exception being handled in the exception box.
    void HandleException(TObject* Sender);
    // The Windows message box with MB_ flags; answers IDOK, IDCANCEL, ...
    int MessageBox(const std::string& Text, const std::string& Caption, unsigned Flags);

    // Every modal loop runs registered, the backend's own message boxes too, so that Terminate
    // ends it wherever it is nested.
    void pushLoop(ws::EventLoop* loop) { loops_.push_back(loop); }
    void popLoop() { loops_.pop_back(); }

  private:
    friend class TForm;
    void showExceptionText(std::string message);

    TForm* mainForm_ = nullptr;
    std::unique_ptr<TIcon> icon_;
    mutable bool mainIconLooked_ = false;
    bool terminated_ = false;
    std::vector<ws::EventLoop*> loops_;
};

// The process's application object; tests may put a fresh one in place for their run.
extern TApplication* Application;

// The forms that exist, in the order they were made.
class TScreen : public TComponent {
    int getFormCount() const { return static_cast<int>(forms_.size()); }
    TForm* getForm(int index) const;
    TCursor getCursor() const { return cursor_; }
    void setCursor(TCursor c);
    int getPixelsPerInch() const;

  public:
    explicit TScreen(TComponent* AOwner) : TComponent(AOwner) {}

    // The screen's density as the desktop sizes text (96 at 100 %, 192 at 200 %), against which
    // forms scale; on Qt in its device-independent pixels, which Qt itself maps to the screen's.
    ReadOnlyProperty<&TScreen::getPixelsPerInch> PixelsPerInch{this};

    ReadOnlyProperty<&TScreen::getFormCount> FormCount{this};
    IndexedProperty<&TScreen::getForm> Forms{this};
    // The pointer over every form of the program while not crDefault (crHourGlass, crAppStart
    // while it works).
    Property<&TScreen::getCursor, &TScreen::setCursor> Cursor{this};

  private:
    friend class TForm;
    std::vector<TForm*> forms_;
    TCursor cursor_ = crDefault;
};

extern TScreen* Screen;

}  // namespace vcl
