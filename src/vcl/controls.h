// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The base controls: TControl (geometry, visibility, font, hint) and TWinControl (a control that
// takes the keyboard focus and holds other controls). Each control holds a backend object (see
// widgetset.h) that shows it; what the program sets and reads is kept here.
//
// Geometry is in the form's designed pixels, exactly as the program gives them and reads them
// back: the program does arithmetic with them (a window 547 high, buttons at Top 114). At 96
// pixels per inch they are the screen's pixels; on a denser screen the form shows them scaled,
// positions, sizes and font heights alike, by Screen->PixelsPerInch / 96 (TForm::Scaled), so that
// the text is at the system's size and the form proportionally larger. Only what is shown is
// scaled; the numbers the program reads stay the designed ones.
//
// Fonts are by pixel height as in the VCL: a negative Height is the character height in pixels,
// a positive one the cell height. A backend without "MS Sans Serif" maps it to a sans-serif font
// of similar width.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/vcl/classes.h"
#include "src/vcl/scaling.h"
#include "src/vcl/widgetset_events.h"

namespace vcl {

class TWinControl;
class TForm;

using TModalResult = int;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;
inline constexpr TModalResult mrAbort = 3;
inline constexpr TModalResult mrRetry = 4;
inline constexpr TModalResult mrIgnore = 5;
inline constexpr TModalResult mrYes = 6;
inline constexpr TModalResult mrNo = 7;
// mrAll (8) is the VCL's too; no box here offers it.
inline constexpr TModalResult mrNoToAll = 9;
inline constexpr TModalResult mrYesToAll = 10;

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// Mouse pointers, with the VCL's numbers.
using TCursor = int;
inline constexpr TCursor crDefault = 0;
inline constexpr TCursor crArrow = -2;
inline constexpr TCursor crHourGlass = -11;
inline constexpr TCursor crAppStart = -19;  // the arrow with the hourglass: busy, yet it clicks

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = Set<TFontStyle>;

class TFont : public TObject {
    std::string getName() const { return name_; }
    void setName(const std::string& n);
    int getHeight() const { return height_; }
    void setHeight(int h);
    TFontStyles getStyle() const { return style_; }
    void setStyle(TFontStyles s);

  public:
    TFont() = default;
    Property<&TFont::getName, &TFont::setName> Name{this};
    Property<&TFont::getHeight, &TFont::setHeight> Height{this};
    Property<&TFont::getStyle, &TFont::setStyle> Style{this};
    void Assign(const TFont& other);

    // Called after every change; the control that owns the font applies it.
    std::function<void()> OnChange;

  private:
    void changed() {
        if (OnChange) OnChange();
    }
    std::string name_ = "MS Sans Serif";
    int height_ = -13;
    TFontStyles style_;
};

class TControl : public TComponent, protected ws::Events {
    int getLeft() const { return left_; }
    void setLeft(int v) { SetBounds(v, top_, getWidth(), getHeight()); }
    int getTop() const { return top_; }
    void setTop(int v) { SetBounds(left_, v, getWidth(), getHeight()); }
    void setWidth(int v) { SetBounds(left_, top_, v, getHeight()); }
    void setHeight(int v) { SetBounds(left_, top_, getWidth(), v); }
    bool getVisible() const { return visible_; }
    bool getEnabled() const { return enabled_; }
    void setEnabled(bool v);
    std::string getHint() const { return hint_; }
    void setHint(const std::string& h);
    bool getShowHint() const;
    void setShowHint(bool v);
    bool getParentShowHint() const { return parentShowHint_; }
    void setParentShowHint(bool v);
    bool getParentFont() const { return parentFont_; }
    void setParentFont(bool v);
    TWinControl* getParent() const { return parent_; }

  protected:
    // Width and Height may be worked out (a form adds its frame, a label fits its text).
    virtual int getWidth() const { return width_; }
    virtual int getHeight() const { return height_; }
    virtual int getClientWidth() const { return getWidth(); }
    virtual void setClientWidth(int v) { setWidth(v); }
    virtual int getClientHeight() const { return getHeight(); }
    virtual void setClientHeight(int v) { setHeight(v); }
    virtual void setVisible(bool v);
    virtual void setParent(TWinControl* p);

  public:
    ~TControl() override;

    Property<&TControl::getLeft, &TControl::setLeft> Left{this};
    Property<&TControl::getTop, &TControl::setTop> Top{this};
    Property<&TControl::getWidth, &TControl::setWidth> Width{this};
    Property<&TControl::getHeight, &TControl::setHeight> Height{this};
    Property<&TControl::getClientWidth, &TControl::setClientWidth> ClientWidth{this};
    Property<&TControl::getClientHeight, &TControl::setClientHeight> ClientHeight{this};
    Property<&TControl::getVisible, &TControl::setVisible> Visible{this};
    Property<&TControl::getEnabled, &TControl::setEnabled> Enabled{this};
    // Shown as a tooltip when ShowHint holds (the part before a '|', as the VCL does).
    Property<&TControl::getHint, &TControl::setHint> Hint{this};
    // Defaults to the parent's (ParentShowHint); setting it ends ParentShowHint.
    Property<&TControl::getShowHint, &TControl::setShowHint> ShowHint{this};
    Property<&TControl::getParentShowHint, &TControl::setParentShowHint> ParentShowHint{this};
    // While ParentFont holds, Font follows the parent's font; changing Font ends it.
    Property<&TControl::getParentFont, &TControl::setParentFont> ParentFont{this};
    // A control made with a windowed owner (a form) starts with that owner as its parent.
    Property<&TControl::getParent, &TControl::setParent> Parent{this};

    TFont* const Font;

    virtual void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
    void Show() { setVisible(true); }
    void Hide() { setVisible(false); }

    // The backend object that shows the control, for the backend's own side and test drivers.
    ws::Control* Backend() const { return backend_.get(); }

    // Makes the control's backend, once the control can take its reports.
    using BackendMaker = std::function<std::unique_ptr<ws::Control>(ws::Events&)>;

  protected:
    // With parentToOwner a control made with a windowed owner is placed on it.
    TControl(TComponent* AOwner, const BackendMaker& make, bool parentToOwner = false);

    void nameChanged() override;
    // The widget's geometry from left_, top_, width_, height_.
    virtual void applyGeometry();
    // After Font changed, by itself or from the parent.
    virtual void fontChanged();
    void applyHint();
    void inheritFromParent();
    // From the form's designed pixels to the pixels shown, as the form the control is on scales
    // (1 while it is on none).
    detail::Scale scale() const;
    // Shows the geometry and the font anew after the scale changed (the control and what it holds).
    virtual void rescale();

    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;

  private:
    friend class TWinControl;

    std::unique_ptr<TFont> font_;
    std::unique_ptr<ws::Control> backend_;
    TWinControl* parent_ = nullptr;
    bool visible_ = true;
    bool enabled_ = true;
    std::string hint_;
    bool showHint_ = false;
    bool parentShowHint_ = true;
    bool parentFont_ = true;
    bool inheriting_ = false;
};

// A control that can have the keyboard focus and hold other controls.
class TWinControl : public TControl {
    int getTabOrder() const;
    void setTabOrder(int v);
    bool getTabStop() const { return tabStop_; }
    void setTabStop(bool v);
    int getControlCount() const { return static_cast<int>(controls_.size()); }
    TControl* getControl(int i) const;

  public:
    ~TWinControl() override;

    // The place among the parent's windowed controls for the Tab key; setting it moves the
    // control there and renumbers the others, as the VCL does.
    Property<&TWinControl::getTabOrder, &TWinControl::setTabOrder> TabOrder{this};
    Property<&TWinControl::getTabStop, &TWinControl::setTabStop> TabStop{this};
    ReadOnlyProperty<&TWinControl::getControlCount> ControlCount{this};
    IndexedProperty<&TWinControl::getControl> Controls{this};

    // When the control becomes (or stops being) the active control of its form.
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;

    void SetFocus();
    bool Focused() const;
    bool CanFocus() const;

  protected:
    TWinControl(TComponent* AOwner, const BackendMaker& make, bool parentToOwner = true);
    void fontChanged() override;
    void rescale() override;
    virtual void DoEnter();
    virtual void DoExit();
    ws::WinControl& winBackend() const;

  private:
    friend class TControl;
    friend class TForm;
    void focusEntered() override;
    void addChild(TControl* c);
    void removeChild(TControl* c);
    void applyTabOrder();
    void childHintsChanged();

    std::vector<TControl*> controls_;
    std::vector<TWinControl*> tabList_;
    bool tabStop_ = true;
};

// The form that holds the control, or nullptr.
TForm* GetParentForm(TControl* Control);

}  // namespace vcl
