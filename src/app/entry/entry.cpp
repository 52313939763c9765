// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/app/entry/entry.h"

#include <new>
#include <string>
#include <vector>

#include "src/startup/appstate.h"
#include "src/discovery/aspi.h"
#include "src/vcl/dialogs.h"
#include "src/vcl/forms.h"
#include "src/platform/host.h"
#include "src/discovery/passthrough.h"
#include "src/app/front_dialog/front_dialog.h"
#include "src/discovery/portdriver.h"
#include "src/vcl/sysutils.h"
#include "src/platform/windows_calls.h"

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

// The Windows NT versions whose drives are found through SCSI pass-through: 2000, XP, Server 2003
// and XP x64, Vista, 7, 8, 8.1, and 10 and 11 (which both tell 10.0). A version not yet known
// runs no discovery, as NT 4.0 does.
bool findsByPassThrough(unsigned major, unsigned minor) {
    switch (major) {
        case 5: return minor <= 2;
        case 6: return minor <= 3;
        case 10: return minor == 0;
        default: return false;
    }
}

// "drive E:", "drives C: and E:", "drives C:, D: and E:".
std::string driveNames(win::DWORD drives) {
    std::vector<std::string> names;
    for (int i = 0; i < 26; ++i)
        if (drives & (1u << i)) names.push_back(std::string(1, static_cast<char>('A' + i)) + ":");
    std::string out = names.size() == 1 ? "drive " : "drives ";
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (k > 0) out += k + 1 == names.size() ? " and " : ", ";
        out += names[k];
    }
    return out;
}

// Windows lets only an administrator open a drive as a device; from Vista on, an administrator's
// programs too run without those rights unless started with "Run as administrator".
std::string rightsAdvice(win::DWORD drives, unsigned major, unsigned minor) {
    std::string text = "Windows did not allow PellixLock to talk to " + driveNames(drives) +
                       ", so PellixLock cannot find a Pellix drive there.\n\n"
                       "PellixLock needs administrator rights for this. Press Cancel at the next "
                       "question, then ";
    if (major < 6)
        return text +
               "start PellixLock from an administrator's account: right-click it" +
               (minor == 0 ? " with Shift held down" : "") +
               ", choose \"Run as...\" and give an administrator's name and password.";
    // Vista brought policies that keep even administrators from removable drives.
    return text +
           "right-click PellixLock and choose \"Run as administrator\".\n\n"
           "If PellixLock already runs as an administrator, a policy of this computer may keep "
           "programs from removable drives; ask the person who looks after it.";
}

// Pass-through discovery in the prompt loop. When a scan finds nothing and Windows refused a
// removable drive for lack of rights, the user is told once a run what to do before being asked
// for the drive; asking alone would go on for ever while the drive sits in its socket. The fixed
// system disk, refused just the same, is no such drive: discovery leaves it out. A host that
// speaks of rights itself (the Linux one names the device and its udev rule) is left to it.
bool passThroughLoop(unsigned major, unsigned minor) {
    bool told = pellix::host().tellsAboutDeviceRights();
    return promptLoop([&] {
        char letter = pellix::discoverByPassThrough();
        const win::DWORD refused = pellix::drivesRefusedForRights();
        if (letter == 0 && refused && !told) {
            told = true;
            win::MessageBoxA(nullptr, rightsAdvice(refused, major, minor).c_str(), "PellixLock",
                             win::MB_OK | win::MB_ICONWARNING);
        }
        return letter;
    });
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
    if (findsByPassThrough(major, minor)) return passThroughLoop(major, minor);
    return true;  // no discovery: the front dialog finds no drive root
}

}  // namespace

int WinMain() {
    try {
        if (win::OpenMutexA(0, win::FALSE, pellix::kInstanceMutexName)) {
            ShowMessage("Secure Application is running");
            return 0;
        }
        // Held, never released, until the process ends.
        win::CreateMutexA(nullptr, win::TRUE, pellix::kInstanceMutexName);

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
