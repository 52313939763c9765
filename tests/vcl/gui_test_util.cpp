#include "gui_test_util.h"

#include "system_prompter.h"

namespace pellix::guitest {

ApplicationScope::ApplicationScope() : previous_(vcl::Application), title_(applicationTitle()) {
    app();
    vcl::Application = new vcl::TApplication(nullptr);
}

ApplicationScope::~ApplicationScope() {
    delete vcl::Application;
    vcl::Application = previous_;
    applicationTitle() = title_;
}

struct WhenShown::State {
    std::string name;
    std::function<void(vcl::TControl&)> action;
    bool looking = true;
    bool seen = false;
};

namespace {
void look(const std::shared_ptr<WhenShown::State>& state) {
    if (!state->looking) return;
    if (vcl::TControl* c = findShown(state->name)) {
        state->looking = false;
        state->seen = true;
        state->action(*c);
        return;
    }
    later([state] { look(state); });
}
}  // namespace

WhenShown::WhenShown(std::string name, std::function<void(vcl::TControl&)> action)
    : state_(std::make_shared<State>()) {
    state_->name = std::move(name);
    state_->action = std::move(action);
    later([state = state_] { look(state); });
}

WhenShown::~WhenShown() { state_->looking = false; }

bool WhenShown::seen() const { return state_->seen; }

SystemPrompterScope::SystemPrompterScope() : previous_(installPrompter(vcl::SystemPrompter())) {}

SystemPrompterScope::~SystemPrompterScope() {
    installPrompter(std::move(previous_));
}

}  // namespace pellix::guitest
