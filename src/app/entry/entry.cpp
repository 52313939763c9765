#include "entry.h"

#include <new>

#include "appstate.h"
#include "aspi.h"
#include "dialogs.h"
#include "forms.h"
#include "passthrough.h"
#include "pellixdlg.h"
#include "portdriver.h"
#include "sysutils.h"
#include "win.h"

using namespace vcl;

namespace {

void releaseReplyBuffer() {
    delete[] pellix::replyBuffer;
    pellix::replyBuffer = nullptr;
}

// Asks for the drive until a routine finds it; false when the user gives up.
template <class Discover>
bool promptLoop(Discover discover) {
    pellix::driveLetter = discover();
    while (pellix::driveLetter == 0) {
        if (win::MessageBoxA(nullptr, "Please plug in Pellix!", "Info", win::MB_OKCANCEL) == win::IDCANCEL)
            return false;
        pellix::driveLetter = discover();
    }
    return true;
}

// The ASPI layer's error results (library missing, entry point missing, no ready adapter, a
// failed adapter inquiry) are no drive letters: they count as no drive found, and the user is
// asked to plug the drive in.
char aspiLetter() {
    std::uint8_t result = pellix::discoverByAspi();
    return pellix::isAspiError(result) ? 0 : static_cast<char>(result);
}

// Runs discovery for the Windows version; false when the user cancelled.
bool discover() {
    const win::DWORD version = win::GetVersion();
    const unsigned major = version & 0xFF, minor = (version >> 8) & 0xFF;
    if (major == 4 && minor == 10) {
        pellix::deviceAccepted = 0;
        while (pellix::deviceAccepted != 1)
            if (pellix::discoverByPortDriver()) return false;
        return true;
    }
    if (major == 4 && minor == 90) return promptLoop(aspiLetter);
    if (major == 5 && (minor == 0 || minor == 1)) return promptLoop(pellix::discoverByPassThrough);
    return true;  // no discovery: the front dialog finds no drive root
}

}  // namespace

int WinMain() {
    try {
        if (win::OpenMutexA(0, win::FALSE, "VornateSecurePellix")) {
            ShowMessage("Secure Application is running");
            return 0;
        }
        // Held, never released, until the process ends.
        win::CreateMutexA(nullptr, win::TRUE, "VornateSecurePellix");

        pellix::replyBuffer = new (std::nothrow) std::uint8_t[pellix::kReplyBufferSize]();
        if (!pellix::replyBuffer) {
            ShowMessage("Not enough memory!");
            Application->Terminate();
            return 0;
        }
        const bool found = discover();
        releaseReplyBuffer();
        if (!found) {
            Application->Terminate();
            return 0;
        }

        Application->Initialize();
        Application->Title = "PellixLock";
        Application->CreateForm(PellixDialog);
        Application->Run();
    } catch (const Exception& e) {
        releaseReplyBuffer();
        Application->ShowException(&e);
    }
    return 0;
}
