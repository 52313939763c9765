// PellixLock on this machine: the drives, devices and registry answers of this Linux host.

#include <cstdio>
#include <memory>

#include "cryptoapi.h"
#include "entry.h"
#include "host.h"
#include "posix_host.h"
#include "prompter.h"
#include "system_prompter.h"
#include "win.h"

int main() {
    pellix::installHost(std::make_unique<pellix::PosixHost>());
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
