// SPDX-License-Identifier: GPL-3.0-or-later
// PellixLock on this machine: its drives, devices and registry, through the host of the system
// it runs on (Linux or Windows).

#include <cstdio>
#include <memory>

#include "src/platform/cryptoapi.h"
#include "src/app/entry/entry.h"
#include "src/platform/host.h"
#include "src/platform/process_secrets.h"
#include "src/platform/prompter.h"
#include "src/platform/system_host.h"
#include "src/vcl/system_prompter.h"
#include "src/platform/windows_calls.h"

int main() {
    // Before the first password can be typed: no core of this process may hold one.
    pellix::keepMemoryPrivate();
    pellix::installHost(pellix::makeSystemHost());
    pellix::installPrompter(vcl::SystemPrompter());
    // The VCL takes the title from the program's name until the entry sets it.
    pellix::applicationTitle() = "PellixLock";
    if (std::string problem = pellix::cryptoSelfTest(); !problem.empty()) {
        std::fprintf(stderr, "pellixlock: %s\n", problem.c_str());
        win::MessageBoxA(nullptr, ("The cryptographic service cannot be used: " + problem).c_str(),
                         "Error", win::MB_ICONERROR);
        return 1;
    }
    return WinMain();
}
