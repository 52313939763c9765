// SPDX-License-Identifier: GPL-3.0-or-later
// The program on a simulated PC with a prompter that writes every box to standard output and
// answers OK, for tests that start the program as a real process (a second instance).

#include <cstdio>
#include <memory>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "src/app/entry/entry.h"
#include "src/platform/prompter.h"
#include "src/platform/sim/sim_host.h"

namespace {

class PrintingPrompter : public pellix::Prompter {
public:
    pellix::PromptAnswer ask(const pellix::Prompt& p) override {
        std::printf("box|%s|%s\n", p.caption.c_str(), p.text.c_str());
        std::fflush(stdout);
        return pellix::PromptAnswer::Ok;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
#ifdef _WIN32
    // The lines read back as written, without carriage returns.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    pellix::installHost(pellix::SimHost::fromFile(argv[1]));
    pellix::installPrompter(std::make_unique<PrintingPrompter>());
    pellix::applicationTitle() = "PellixLock";
    int result = WinMain();
    std::printf("end|%d\n", result);
    return result;
}
