// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/vcl/gui_test_util.h"

#include <gtest/gtest.h>

#include <exception>
#include <vector>

#include "src/vcl/system_prompter.h"
#include "src/vcl/widgetset.h"

namespace pellix::guitest {

namespace {
// Walks the ownership tree depth first, which is not the parent tree of Controls. Components that
// are no controls are still entered, so a control owned by one is found too. The first match in
// Components order wins.
vcl::TControl* findIn(vcl::TComponent& owner, const std::string& name) {
    for (int i = 0; i < owner.ComponentCount; ++i) {
        vcl::TComponent* c = owner.Components[i];
        if (auto* control = dynamic_cast<vcl::TControl*>(c); control && control->Name == name)
            return control;
        if (vcl::TControl* found = findIn(*c, name)) return found;
    }
    return nullptr;
}

template <class Match>
vcl::TControl* findControlWhere(const std::string& name, Match match) {
    for (int i = 0; i < vcl::Screen->FormCount; ++i) {
        vcl::TForm* form = vcl::Screen->Forms[i];
        // The form is tested here because findIn looks only at what its owner owns, never at the
        // owner itself.
        if (form->Name == name && match(*form)) return form;
        if (vcl::TControl* c = findIn(*form, name); c && match(*c)) return c;
    }
    return nullptr;
}
}  // namespace

void runGuarded(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "queued action raised: " << e.what();
    } catch (...) {
        ADD_FAILURE() << "queued action raised";
    }
}

int showModal(vcl::TForm& form, std::function<void()> action, int timeoutMs) {
    app();
    // Both actions are queued before ShowModal, which blocks until the form closes. Activation
    // goes in ahead of the action so that its keys and clicks meet an active window.
    later([&form] { activate(form); });
    later(std::move(action));
    Watchdog watchdog(timeoutMs, [&form] {
        ADD_FAILURE() << "the modal form was still open after the test's time";
        // Boxes left open would keep the loop below them waiting.
        dismissBoxes();
        // A nonzero ModalResult ends the modal loop, and ShowModal then returns mrCancel to the
        // test.
        form.ModalResult = vcl::mrCancel;
    });
    return form.ShowModal();
}

vcl::TControl* findControl(const std::string& name) {
    return findControlWhere(name, [](const vcl::TControl&) { return true; });
}

vcl::TControl* findShown(const std::string& name) {
    return findControlWhere(name, [](const vcl::TControl& c) { return isShown(c); });
}

// Searches the parent tree with an explicit stack. Only descendants are tested, so the result is
// nullptr when the form itself holds the focus.
vcl::TWinControl* focusedControl(vcl::TForm& form) {
    std::vector<vcl::TWinControl*> todo{&form};
    while (!todo.empty()) {
        vcl::TWinControl* w = todo.back();
        todo.pop_back();
        for (int i = 0; i < w->ControlCount; ++i) {
            auto* wc = dynamic_cast<vcl::TWinControl*>(w->Controls[i].get());
            if (!wc) continue;
            if (hasFocus(*wc)) return wc;
            todo.push_back(wc);
        }
    }
    return nullptr;
}

vcl::TControl* waitForShown(const std::string& name, int timeoutMs) {
    vcl::TControl* found = nullptr;
    waitFor(
        [&] {
            // Each look overwrites found, so after a timeout it is nullptr.
            found = findControlWhere(name, [](const vcl::TControl& c) { return isShown(c); });
            return found != nullptr;
        },
        timeoutMs);
    return found;
}

std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "(" << r.left << ", " << r.top << ", " << r.width << " x " << r.height << ")";
}

// The title is copied apart from the old pointer because applicationTitle() refers to storage that
// outlives the TApplication object. The destructor puts both back, so scopes must end in reverse
// order.
ApplicationScope::ApplicationScope() : previous_(vcl::Application), title_(applicationTitle()) {
    app();
    vcl::Application = new vcl::TApplication(nullptr);
}

ApplicationScope::~ApplicationScope() {
    delete vcl::Application;
    vcl::Application = previous_;
    applicationTitle() = title_;
}

// Shared by the When and its queued look, so a look that runs after the When is gone still finds
// valid state.
struct When::State {
    std::function<bool()> condition;
    std::function<void()> action;
    bool looking = true;
    bool happened = false;
};

namespace {
void look(const std::shared_ptr<When::State>& state) {
    if (!state->looking) return;
    if (state->condition()) {
        state->looking = false;
        // Set before the action runs, so happened() is already true inside it.
        state->happened = true;
        state->action();
        return;
    }
    whenIdle([state] { look(state); });
}
}  // namespace

When::When(std::function<bool()> condition, std::function<void()> action)
    : state_(std::make_shared<State>()) {
    state_->condition = std::move(condition);
    state_->action = std::move(action);
    // Captures the shared state, not this, since the When may end first.
    later([state = state_] { look(state); });
}

// A look still queued then returns before calling the condition, whose captured references may be
// gone.
When::~When() { state_->looking = false; }

bool When::happened() const { return state_->happened; }

PixelsPerInchScope::PixelsPerInchScope(int ppi) {
    vcl::ws::setPixelsPerInch(ppi);
}

PixelsPerInchScope::~PixelsPerInchScope() {
    // No earlier value is saved: the end passes 0 whatever was set before.
    vcl::ws::setPixelsPerInch(0);
}

// installPrompter hands back the prompter it replaces, and previous_ owns it until the destructor
// reinstalls it.
SystemPrompterScope::SystemPrompterScope() : previous_(installPrompter(vcl::SystemPrompter())) {}

SystemPrompterScope::~SystemPrompterScope() {
    installPrompter(std::move(previous_));
}

}  // namespace pellix::guitest
