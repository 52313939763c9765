// SPDX-License-Identifier: GPL-3.0-or-later
// The Decrypt command: the selected containers become plain files in the source folder, under
// the names stored in them.
//
// Each container is decrypted into a hidden work file in the destination folder. Only a
// complete, successful decryption, forced to the disk, takes the destination's name, in one
// step; a plain file of that name is replaced by that step and not before. A failed decryption
// (wrong password, damaged container, one shorter than its header says, full disk) leaves the
// old file untouched, and its work file, which may hold part of the plain data, is wiped and
// deleted. The work file is for the user alone, and the window's journal knows of it until it is
// gone or in place, so that what a kill leaves of it is wiped at the next start.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "src/startup/appstate.h"
#include "src/filelist/command_files.h"
#include "src/platform/crt_files.h"
#include "src/filelist/file_window.h"
#include "src/crypto/engine.h"
#include "src/filelist/file_question.h"
#include "src/platform/host.h"
#include "src/filelist/long_task.h"
#include "src/core/stored_name.h"
#include "src/core/temp_location.h"
#include "src/platform/windows_calls.h"
#include "src/filelist/wipe.h"

using namespace vcl;

namespace {

void error(const std::string& text) {
    MessageDlg(text, mtError, TMsgDlgButtons() << mbOK, 0);
}

// The wipe of a failed output, the work file that stood in for destination: the block, then
// open, then overwrite and delete. False when the file cannot be opened for writing; it is then
// deleted without being overwritten. The box names the destination, the file the user knows: the
// work file appears in no list.
bool wipeFailedOutput(TForm* window, const std::string& work, const std::string& destination) {
    pellix::WipeBlock block = pellix::obtainWipeBlock();
    if (!block) {
        error("Memory not enough! Quit now.");
        crt::remove(work);
        win::ExitProcess(0);
    }
    int fd = pellix::openForWipe(work);
    if (fd < 0) {
        error("Error opening " + destination + "!");
        crt::remove(work);
        return false;
    }
    LongTask task(window, "Wiping the partly decrypted " + destination, LongTask::NotCancellable);
    pellix::wipeFile(fd, std::move(block), work, [&](std::uint64_t done, std::uint64_t total) {
        task.report(done, total);
    });
    return true;
}

enum class Outcome { Placed, Failed, CutShort, NotDurable };

// Decrypts into work and puts the plain file in place at destination, forced to the disk with its
// folder's entry. CutShort: the engine read the body to its end, but the content falls short of
// the plain length the header states by missing bytes; nothing took the destination's name.
// NotDurable: the plain file is in place but may not survive a power loss, so the container must
// stay.
Outcome restore(const std::string& container, const pellix::ContainerHeader& header,
                const std::string& work, const std::string& destination, bool replacing,
                std::uint64_t& missing) {
    if (!pellix::decryptFile(container, work, pellix::workingPassword)) return Outcome::Failed;
    if (std::optional<std::uint64_t> stated = pellix::statedPlainLength(header)) {
        auto written = pellix::host().info(work);
        if (!written) return Outcome::Failed;
        if (written->size < *stated) {
            missing = *stated - written->size;
            return Outcome::CutShort;
        }
    }
    if (!pellix::syncToDisk(work) || !pellix::core::commitName(work, destination, replacing))
        return Outcome::Failed;
    return pellix::makeDurable(destination) ? Outcome::Placed : Outcome::NotDurable;
}

// A fresh hidden work file in folder for the plain bytes, made as createPlainWorkFile makes it.
// "" when no file can be made there (the folder is read-only or missing).
std::string createPlainWork(const std::string& folder,
                            std::unique_ptr<pellix::journal::Tracked>& tracked) {
    const pellix::core::StagedName made = pellix::core::claimStagedName(
        folder, pellix::core::windowStagedName,
        [&](const std::string& path) { return pellix::createPlainWorkFile(path, tracked); }, 64);
    if (!made.ok()) tracked.reset();
    return made.path;
}

std::string bytesText(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

}  // namespace

void TCryptography::DecryptClick(TObject*) {
    if (secureFiles->SelCount == 0) {
        MessageDlg("NO file selected to decrypt.", mtInformation, TMsgDlgButtons() << mbOK, 0);
        return;
    }
    const std::string secure = pellix::folderText(secureFiles->Directory);
    const std::string sourceFolder = pellix::folderText(compFiles->Directory);
    // Held to the end of the command: the folder written into, and the secure folder, whose
    // containers the command may delete.
    std::vector<std::unique_ptr<pellix::HostFolderLock>> locks;
    if (!holdFolders({secureFiles->Directory, compFiles->Directory},
                     "Nothing was decrypted: try again when it has finished.", locks))
        return;
    const bool manyFiles = secureFiles->SelCount > 1;
    pellix::FileQuestion replaceFile(manyFiles), deleteContainer(manyFiles);

    // The secure list is not re-read until the end, so the indexes hold while containers go.
    for (int i = 0; i < secureFiles->Items->Count; ++i) {
        if (!secureFiles->Selected[i]) continue;
        const std::string listed = secureFiles->Items->Strings[i];
        const std::string container = secure + listed;
        if (!pellix::host().nameUsable(listed)) {
            error("File " + container + " was not decrypted: its name has characters that this "
                  "system cannot use in a file name. Rename it first.");
            continue;
        }

        pellix::ContainerHeader header;
        pellix::HeaderStatus status =
            pellix::readContainerHeader(container, header, pellix::core::kLongestStoredName);
        if (status == pellix::HeaderStatus::CannotOpen ||
            status == pellix::HeaderStatus::NotContainer) {
            ShowMessage("File " + container + " is not an encrypted file.");
            continue;
        }
        // The rules lkf restores a stored name by, too: only its last part, and only a name a
        // user can work with in this folder.
        using pellix::core::NameRefusal;
        const pellix::core::StoredFileName stored =
            status == pellix::HeaderStatus::Ok
                ? pellix::core::storedNameIn(pellix::host(), header.name, sourceFolder)
                : pellix::core::StoredFileName{{}, false, NameRefusal::TooLong};
        // A cut header, an overlong name or one that names no file: nothing may be written for
        // it, least of all outside the source folder.
        if (stored.refusal == NameRefusal::Empty || stored.refusal == NameRefusal::DotsOnly ||
            stored.refusal == NameRefusal::TooLong || stored.refusal == NameRefusal::HoldsNul) {
            error("File " + container +
                  " is a damaged encrypted file: it holds no usable file name.");
            continue;
        }
        // A name that would rewrite the terminal of whoever lists the folder, or break a
        // listing's lines.
        if (stored.refusal == NameRefusal::HoldsControl) {
            error("File " + container + " was not decrypted: the file name it holds has "
                  "control characters, which no file name should have.");
            continue;
        }
        // Written on a system of another language: its name is no text of this one.
        if (stored.refusal == NameRefusal::NotUsableHere) {
            error("File " + container + " was not decrypted: the file name it holds has "
                  "characters that this system cannot use in a file name.");
            continue;
        }
        if (stored.refusal == NameRefusal::TooLongHere) {
            error("File " + container + " was not decrypted: the name it holds is too long for "
                  "this system in " + sourceFolder + ".");
            continue;
        }
        const std::string destination = sourceFolder + stored.name;
        // However the source side came to show it (another drive letter, a linked folder), the
        // secure folder never takes plain files, and no file is written over the container it is
        // read from.
        if (isSecureFolder(sourceFolder)) {
            error("File " + container + " was not decrypted: " + destination +
                  " would be in the secure directory itself.");
            continue;
        }
        if (pellix::sameFile(destination, container)) {
            error("File " + container + " was not decrypted: " + destination +
                  " is that same file.");
            continue;
        }

        bool replacing = false;
        if (FileExists(destination)) {
            // Only No skips; Yes and the close box go on.
            if (replaceFile.ask("File " + destination + " exists in source directory, replace it?",
                                mtWarning) == mrNo)
                continue;
            replacing = true;
        }

        // Whatever the outcome, the work file has been removed or has taken the destination's
        // name by the time the item is done, when tracked goes and strikes its note.
        std::unique_ptr<pellix::journal::Tracked> tracked;
        const std::string work = createPlainWork(sourceFolder, tracked);
        Outcome outcome = Outcome::Failed;
        std::uint64_t missing = 0;
        bool cancelled = false;
        if (work.empty()) {
            // The engine's own words for a destination it cannot open; nothing was made.
            const std::string text = "Decryption failed: error open " + destination + "!";
            win::MessageBoxA(nullptr, text.c_str(), "Error", win::MB_ICONERROR);
        } else {
            LongTask task(this, "Decrypting " + container, LongTask::Cancellable);
            outcome = restore(container, header, work, destination, replacing, missing);
            cancelled = outcome == Outcome::Failed && task.cancelled();
        }
        if (cancelled) {
            // What was decrypted so far goes as a failed output does; the destination and the
            // container are as they were. The files after this one are not touched.
            wipeFailedOutput(this, work, destination);
            if (!Application->Terminated)
                MessageDlg("Decrypting " + container + " was cancelled. Nothing was changed.",
                           mtInformation, TMsgDlgButtons() << mbOK, 0);
            compFiles->Update();
            break;
        }
        if (outcome == Outcome::CutShort) {
            // Not a success, whatever the engine made of it: the user would take the file for
            // whole. Its partial output goes as a failed one does; the container stays, for lkf
            // decrypt --allow-short.
            error("File " + container + " is damaged: its content is " + bytesText(missing) +
                  " shorter than its header says. Nothing was decrypted.");
            if (!wipeFailedOutput(this, work, destination)) continue;
        } else if (outcome == Outcome::Placed) {
            secureFiles->Selected[i] = false;
            if (deleteContainer.ask("File " + container +
                                        ": Decryption was a success! Would you like to delete "
                                        "the encrypted file in secure directory?",
                                    mtInformation) == mrYes)
                crt::remove(container);  // a container holds no plain data: no wipe
        } else {
            error("File " + container + " decrypt failed!");
            // A complete plain file that is not known to be on the disk stays, and so does the
            // container.
            if (outcome == Outcome::Failed && !work.empty() &&
                !wipeFailedOutput(this, work, destination))
                continue;
        }
        compFiles->Update();
    }
    secureFiles->Update();
    showFreeSpace();
}
