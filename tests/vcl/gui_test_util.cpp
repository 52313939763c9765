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
        state->happened = true;
        state->action();
        return;
    }
    later([state] { look(state); });
}
}  // namespace

When::When(std::function<bool()> condition, std::function<void()> action)
    : state_(std::make_shared<State>()) {
    state_->condition = std::move(condition);
    state_->action = std::move(action);
    later([state = state_] { look(state); });
}

When::~When() { state_->looking = false; }

bool When::happened() const { return state_->happened; }

SystemPrompterScope::SystemPrompterScope() : previous_(installPrompter(vcl::SystemPrompter())) {}

SystemPrompterScope::~SystemPrompterScope() {
    installPrompter(std::move(previous_));
}

}  // namespace pellix::guitest
