// The Decrypt command: the selected containers become plain files in the source folder, under
// the names stored in them.
//
// Each container is decrypted into a hidden work file in the destination folder. Only a
// complete, successful decryption, forced to the disk, takes the destination's name, in one
// step; a plain file of that name is replaced by that step and not before. A failed decryption
// (wrong password, damaged container, full disk) leaves the old file untouched, and its work
// file, which may hold part of the plain data, is wiped and deleted.

#include <cstring>

#include "appstate.h"
#include "command_files.h"
#include "crt.h"
#include "cryptography.h"
#include "engine.h"
#include "win.h"
#include "wipe.h"

using namespace vcl;

namespace {

// Stored names of this many bytes or more are not names the program writes.
constexpr std::size_t kMaxStoredName = 511;

void error(const std::string& text) {
    MessageDlg(text, mtError, TMsgDlgButtons() << mbOK, 0);
}

// The stored name up to its first zero byte, reduced to its last component.
std::string restoredName(const std::string& stored) {
    std::string name(stored.c_str());
    auto cut = name.find_last_of("\\/:");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

// A last component that names a file in the destination folder itself: not empty, and not made
// of dots alone ("." and ".." would reach the folder or the one above it).
bool usableName(const std::string& name) {
    return name.find_first_not_of('.') != std::string::npos;
}

// The wipe of a failed output: the block, then open, then overwrite and delete. False when the
// file cannot be opened for writing; it is then deleted without being overwritten.
bool wipeFailedOutput(const std::string& path) {
    pellix::WipeBlock block = pellix::obtainWipeBlock();
    if (!block) {
        error("Memory not enough! Quit now.");
        crt::remove(path);
        win::ExitProcess(0);
    }
    int fd = pellix::openForWipe(path);
    if (fd < 0) {
        error("Error opening " + path + "!");
        crt::remove(path);
        return false;
    }
    pellix::wipeFile(fd, std::move(block), path);
    return true;
}

}  // namespace

void TCryptography::DecryptClick(TObject*) {
    if (secureFiles->SelCount == 0) {
        MessageDlg("NO file selected to decrypt.", mtInformation, TMsgDlgButtons() << mbOK, 0);
        return;
    }
    const std::string secure = pellix::folderText(secureFiles->Directory);
    const std::string sourceFolder = pellix::folderText(compFiles->Directory);

    // The secure list is not re-read until the end, so the indexes hold while containers go.
    for (int i = 0; i < secureFiles->Items->Count; ++i) {
        if (!secureFiles->Selected[i]) continue;
        const std::string container = secure + secureFiles->Items->Strings[i].get();

        pellix::ContainerHeader header;
        pellix::HeaderStatus status =
            pellix::readContainerHeader(container, header, kMaxStoredName);
        if (status == pellix::HeaderStatus::CannotOpen ||
            status == pellix::HeaderStatus::NotContainer) {
            ShowMessage("File " + container + " is not an encrypted file.");
            continue;
        }
        const std::string name = restoredName(header.name);
        // A cut header, an overlong name or one that names no file: nothing may be written for
        // it, least of all outside the source folder.
        if (status != pellix::HeaderStatus::Ok || !usableName(name)) {
            error("File " + container +
                  " is a damaged encrypted file: it holds no usable file name.");
            continue;
        }
        const std::string destination = sourceFolder + name;

        bool replacing = false;
        if (FileExists(destination)) {
            // Only No skips; Yes and the close box go on.
            if (MessageDlg("File " + destination + " exists in source directory, replace it?",
                           mtWarning, TMsgDlgButtons() << mbYes << mbNo, 0) == mrNo)
                continue;
            replacing = true;
        }

        const std::string work = pellix::createHiddenWorkFile(sourceFolder);
        if (work.empty()) {
            // The engine's own words for a destination it cannot open; nothing was made.
            const std::string text = "Decryption failed: error open " + destination + "!";
            win::MessageBoxA(nullptr, text.c_str(), "Error", win::MB_ICONERROR);
            error("File " + container + " decrypt failed!");
        } else if (pellix::decryptFile(container, work, pellix::workingPassword) &&
                   pellix::syncToDisk(work) &&
                   pellix::moveIntoPlace(work, destination, replacing)) {
            secureFiles->Selected[i] = false;
            if (MessageDlg("File " + container +
                               ": Decryption was a success! Would you like to delete the "
                               "encrypted file in secure directory?",
                           mtInformation, TMsgDlgButtons() << mbYes << mbNo, 0) == mrYes)
                crt::remove(container);  // a container holds no plain data: no wipe
        } else {
            error("File " + container + " decrypt failed!");
            if (!wipeFailedOutput(work)) continue;
        }
        compFiles->Update();
    }
    secureFiles->Update();
    showFreeSpace();
}
