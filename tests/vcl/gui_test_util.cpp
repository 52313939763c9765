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

SystemPrompterScope::SystemPrompterScope() : previous_(installPrompter(vcl::SystemPrompter())) {}

SystemPrompterScope::~SystemPrompterScope() {
    installPrompter(std::move(previous_));
}

}  // namespace pellix::guitest
