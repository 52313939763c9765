// SPDX-License-Identifier: GPL-3.0-or-later
// The Encrypt command: the selected source files become containers in the secure folder.
//
// Each file is encrypted into a fresh work file first. Only a complete container, forced to the
// disk, goes onto the Pellix drive, under a hidden name beside its final one, and takes that
// name in one step; an older container of the same name is replaced by that step and not
// before. So at every moment the drive holds the old container or the new one, whole, and the
// source is offered for deletion only once its container is in place.

#include <cstdint>
#include <optional>

#include "src/startup/appstate.h"
#include "src/filelist/command_files.h"
#include "src/platform/crt_files.h"
#include "src/filelist/file_window.h"
#include "src/crypto/engine.h"
#include "src/filelist/file_question.h"
#include "src/filelist/free_space.h"
#include "src/platform/host.h"
#include "src/filelist/long_task.h"
#include "src/core/temp_location.h"
#include "src/platform/windows_calls.h"
#include "src/filelist/wipe.h"

using namespace vcl;

namespace {

// What the container adds to its plain file, at most, in the capacity test.
constexpr std::uint64_t kContainerAllowance = 512;

void information(const std::string& text) {
    MessageDlg(text, mtInformation, TMsgDlgButtons() << mbOK, 0);
}

// The source's length, or nothing when it cannot be opened for reading or measured.
std::optional<std::uint64_t> sourceLength(const std::string& path) {
    crt::FILE* f = crt::fopen(path, "rb");
    if (!f) return std::nullopt;
    std::optional<std::uint64_t> length;
    if (crt::fseek(f, 0, SEEK_END) == 0) {
        std::int64_t end = crt::ftell(f);
        if (end >= 0) length = static_cast<std::uint64_t>(end);
    }
    crt::fclose(f);
    return length;
}

// The needed amount is counted in 64 bits: a source of 4 GiB or more must not pass by wrapping
// round. A drive that cannot be measured never has room.
bool pellixDriveHasRoom(std::uint64_t length) {
    std::optional<std::uint64_t> free = pellixFreeSpace();
    return free && *free >= length && *free - length >= kContainerAllowance;
}

// A fresh work file for each source, so that no container is ever written over another's name.
void freshWorkFile() {
    if (!pellix::tempFile.empty() && FileExists(pellix::tempFile)) crt::remove(pellix::tempFile);
    pellix::makeTempFileName();
}

// Encrypts source into a work file and puts the container in place at destination. False when
// the container could not be made or put in place, or task was cancelled on the way (the cipher
// or the copy onto the Pellix drive); the older container (if any) then stays untouched and no
// work file is left.
// The container also counts as made only once it and its name are forced to the disk, since the
// source may be wiped next: one that is in place but not known to be on the disk fails the same
// way, and the source stays.
bool makeContainer(LongTask& task, const std::string& source, const std::string& destination,
                   bool replacing) {
    freshWorkFile();
    if (!pellix::encryptFile(source, pellix::tempFile, pellix::workingPassword)) {
        crt::remove(pellix::tempFile);
        return false;
    }
    bool placed = pellix::syncToDisk(pellix::tempFile) &&
                  pellix::stageAndMoveIntoPlace(
                      pellix::tempFile, destination, replacing, source,
                      [&task](std::uint64_t done, std::uint64_t total) {
                          return task.report(done, total);
                      });
    if (FileExists(pellix::tempFile)) crt::remove(pellix::tempFile);
    return placed && pellix::makeDurable(destination);
}

void error(const std::string& text) {
    MessageDlg(text, mtError, TMsgDlgButtons() << mbOK, 0);
}

// The wipe of a source the user wants deleted: open, then the block, then overwrite and delete.
// False when the source cannot be opened for writing; it then stays as it is.
bool wipeSource(TForm* window, const std::string& path) {
    int fd = pellix::openForWipe(path);
    if (fd < 0) {
        information("Error cleaning file " + path + "!");
        return false;
    }
    pellix::WipeBlock block = pellix::obtainWipeBlock();
    if (!block) {
        crt::close(fd);
        win::MessageBoxA(nullptr, "Memory not enough! Quit Now.", "Error", win::MB_OK);
        win::ExitProcess(0);
    }
    pellix::WipeOutcome outcome;
    {
        LongTask task(window, "Wiping " + path, LongTask::NotCancellable);
        outcome = pellix::wipeFile(fd, std::move(block), path,
                                   [&](std::uint64_t done, std::uint64_t total) {
                                       task.report(done, total);
                                   });
    }
    // The container is in place either way; the user is told that the plain data may not all
    // have been overwritten, or that the file is still there.
    if (!outcome.overwritten || !outcome.deleted) information("Error cleaning file " + path + "!");
    return true;
}

}  // namespace

void TCryptography::EncrypClick(TObject*) {
    if (compFiles->SelCount == 0) {
        information("NO file selected to encrypt.");
        return;
    }
    const std::string sourceFolder = pellix::folderText(compFiles->Directory);
    const std::string secure = pellix::folderText(secureFiles->Directory);
    // Held to the end of the command: no other program writes into the secure folder meanwhile.
    std::vector<std::unique_ptr<pellix::HostFolderLock>> locks;
    if (!holdFolders({secureFiles->Directory},
                     "Nothing was encrypted: try again when it has finished.", locks))
        return;
    const bool manyFiles = compFiles->SelCount > 1;
    pellix::FileQuestion replaceContainer(manyFiles), deleteSource(manyFiles);

    // The source list is not re-read until the end, so the indexes hold while sources go.
    for (int i = 0; i < compFiles->Items->Count; ++i) {
        if (!compFiles->Selected[i]) continue;
        const std::string name = compFiles->Items->Strings[i];
        const std::string source = sourceFolder + name;
        const std::string destination = secure + name + ".lkf";
        if (!pellix::host().nameUsable(name)) {
            error("File " + source + " was not encrypted: its name has characters that this "
                  "system cannot use in a file name. Rename it first.");
            continue;
        }
        if (pellix::host().pathTooLong(destination)) {
            error("File " + source + " was not encrypted: the name is too long for this system "
                  "once \".lkf\" is added. Rename it first.");
            continue;
        }

        // A source that the secure folder holds (shown under another name), or that is the
        // container itself through a link, would be wiped once its container was made.
        if (isSecureFolder(sourceFolder)) {
            error("File " + source + " was not encrypted: it is in the secure directory itself.");
            continue;
        }
        if (pellix::sameFile(source, destination)) {
            error("File " + source + " was not encrypted: " + destination + " is that same file.");
            continue;
        }

        bool replacing = false;
        if (FileExists(destination)) {
            // Only No skips; Yes and the close box go on.
            if (replaceContainer.ask(
                    "File " + destination + " exists in secure directory, replace it?",
                    mtError) == mrNo)
                continue;
            replacing = true;
        }
        std::optional<std::uint64_t> length = sourceLength(source);
        if (!length) {
            information("Error opening " + source + "!");
            continue;
        }
        if (!pellixDriveHasRoom(*length)) {
            information("Secure directory available capacity is not enough, skip " + source + ".");
            continue;
        }

        bool made = false, cancelled = false;
        {
            LongTask task(this, "Encrypting " + source, LongTask::Cancellable);
            made = makeContainer(task, source, destination, replacing);
            cancelled = !made && task.cancelled();
        }
        if (made) {
            compFiles->Selected[i] = false;
            if (deleteSource.ask("File " + source +
                                     ": Encryption was a success! Would you like to delete the "
                                     "source file?",
                                 mtInformation) == mrYes &&
                !wipeSource(this, source))
                continue;
        } else if (cancelled) {
            // The work file is gone, and the source and any older container are as they were.
            if (!Application->Terminated)
                information("Encrypting " + source + " was cancelled. Nothing was changed.");
        } else {
            error("File " + source + " encrypt failed!");
        }
        secureFiles->Update();
        secureDirFree->Caption = freeSpaceCaption(pellixFreeSpace(), kEncryptUnitStep);
        // A cancel stops the whole command: the files after it are not even asked about.
        if (cancelled) break;
    }
    compFiles->Update();
}
