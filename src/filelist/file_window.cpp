// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/filelist/file_window.h"

#include <iterator>
#include <optional>

#include "src/startup/appstate.h"
#include "src/filelist/command_files.h"
#include "src/platform/crt_files.h"
#include "src/crypto/engine.h"
#include "src/platform/exception.h"
#include "src/platform/folder_lock.h"
#include "src/filelist/free_space.h"
#include "src/platform/host.h"
#include "src/filelist/long_task.h"
#include "src/core/password_change.h"
#include "src/core/temp_location.h"
#include "src/platform/windows_calls.h"

using namespace vcl;

int lastDrive = 0;

namespace {

// Every control but the free-space label has the larger font.
template <class T>
T* placeLarge(TCryptography* form, const char* name, int left, int top, int width, int height) {
    T* control = PlaceControl<T>(form, name, left, top, width, height);
    control->Font->Name = "MS Sans Serif";
    control->Font->Height = -18;
    return control;
}

template <class T>
T* withHint(T* control, const char* hint) {
    control->Hint = hint;
    control->ShowHint = true;
    return control;
}

constexpr const char* kFileListHint =
    "Click to select, hold down 'Shift' for contiguous or 'Ctrl' for individual select.";

std::string rootOf(char drive) {
    return std::string(1, drive) + ":\\";
}

bool rootReachable(char drive) {
    return drive != 0 && DirectoryExists(rootOf(drive));
}

// A file or folder of that name, which a move must not replace.
bool nameTaken(const std::string& path) {
    return win::GetFileAttributesA(path.c_str()) != win::INVALID_FILE_ATTRIBUTES;
}

void errorBox(const std::string& text) {
    MessageDlg(text, mtError, TMsgDlgButtons() << mbOK, 0);
}

std::string clashText(const std::string& path) {
    return "File " + path + " was not encrypted: " + path + ".lkf already exists.";
}

}  // namespace

TCryptography::TCryptography(TComponent* AOwner) : TForm(AOwner) {
    Name = "Cryptography";
    Caption = "PellixLock";
    Font->Name = "MS Sans Serif";
    Font->Height = -14;

    Menu = new TMainMenu(this);
    Menu->Name = "Menu";
    File1 = new TMenuItem(this);
    File1->Name = "File1";
    File1->Caption = "&File";
    Menu->Items->Add(File1);
    ChangePassword = new TMenuItem(this);
    ChangePassword->Name = "ChangePassword";
    ChangePassword->Caption = "&Change password...";
    File1->Add(ChangePassword);
    Quit = new TMenuItem(this);
    Quit->Name = "Quit";
    Quit->Caption = "&Quit";
    Quit->ShortCut = 16465;  // Ctrl+Q
    File1->Add(Quit);
    // The menu first: the form keeps its client area when a menu comes, and the designed size
    // counts the menu bar in.
    TForm::Menu = Menu;
    SetBounds(263, 215, 703, 583);

    buildControls();
    wireEvents();
    construct();
}

// However the window goes, its ready work file goes with it.
TCryptography::~TCryptography() { pellix::removeWorkFile(); }

void TCryptography::buildControls() {
    compDrvBox = withHint(placeLarge<TDriveComboBox>(this, "compDrvBox", 22, 41, 252, 26),
                          "Click the desired drive.");
    compDrvBox->TextCase = tcUpperCase;
    compDirList = withHint(placeLarge<TDirectoryListBox>(this, "compDirList", 22, 78, 252, 108),
                           "Click the desired directory.");
    compDirList->ItemHeight = 20;
    compFiles =
        withHint(placeLarge<TFileListBox>(this, "compFiles", 22, 224, 252, 273), kFileListHint);
    compFiles->ItemHeight = 20;
    compFiles->MultiSelect = true;

    secureDirList =
        withHint(placeLarge<TDirectoryListBox>(this, "secureDirList", 421, 56, 252, 130),
                 "This directory is fixed, cannot be changed.");
    secureDirList->ItemHeight = 20;
    secureFiles =
        withHint(placeLarge<TFileListBox>(this, "secureFiles", 421, 224, 252, 273), kFileListHint);
    secureFiles->ItemHeight = 20;
    secureFiles->MultiSelect = true;

    encrypt = withHint(placeLarge<TButton>(this, "encrypt", 286, 252, 123, 29),
                       "Select files in source directory and press button to encrypt.");
    encrypt->Caption = "&Encrypt file=>";
    decrypt = withHint(placeLarge<TButton>(this, "decrypt", 286, 310, 123, 28),
                       "Select files in secure directory and press button to decrypt.");
    decrypt->Caption = "<= &Decrypt file";
    refresh = withHint(placeLarge<TButton>(this, "refresh", 297, 368, 104, 28),
                       "Refresh both sides file listing.");
    refresh->Caption = "&Refresh";
    refresh->Default = true;
    CryptExit = withHint(placeLarge<TButton>(this, "CryptExit", 295, 426, 106, 28),
                         "PellixLock done and quit.");
    CryptExit->Caption = "D&one";
    CryptExit->Cancel = true;

    // The Tab key goes down the source side, down the secure side, then through the buttons.
    TWinControl* tabs[] = {compDrvBox, compDirList, compFiles, secureDirList, secureFiles,
                           encrypt,    decrypt,     refresh,   CryptExit};
    for (int i = 0; i < static_cast<int>(std::size(tabs)); ++i) tabs[i]->TabOrder = i;

    compLocLbl = placeLarge<TLabel>(this, "compLocLbl", 32, 16, 146, 20);
    compLocLbl->Caption = "Source file location:";
    compFilesLbl = placeLarge<TLabel>(this, "compFilesLbl", 25, 201, 154, 20);
    compFilesLbl->Caption = "Select source file(s):";
    Label1 = placeLarge<TLabel>(this, "Label1", 415, 17, 186, 20);
    Label1->Caption = "Pellix Secure Directory:";
    secureDirFree = PlaceControl<TLabel>(this, "secureDirFree", 616, 41, 57, 16);
    secureDirFree->Alignment = taRightJustify;
    secureDirFree->Caption = "Available";
    Label4 = placeLarge<TLabel>(this, "Label4", 425, 201, 115, 20);
    Label4->Caption = "Encrypted files:";
}

void TCryptography::wireEvents() {
    OnCreate = closure(this, &TCryptography::FormCreate);
    compDrvBox->OnChange = closure(this, &TCryptography::compUpdateDrv);
    compDirList->OnChange = closure(this, &TCryptography::compUpdateFiles);
    compDirList->OnClick = closure(this, &TCryptography::compUpdateDir);
    compDirList->OnDblClick = closure(this, &TCryptography::compUpdateDir);
    compDirList->OnEnter = closure(this, &TCryptography::compUpdateDir);
    compFiles->OnClick = closure(this, &TCryptography::compSelectFile);
    secureDirList->OnChange = closure(this, &TCryptography::secureUpdateFiles);
    secureDirList->OnClick = closure(this, &TCryptography::secureUpdateDir);
    secureDirList->OnDblClick = closure(this, &TCryptography::secureUpdateDir);
    secureDirList->OnEnter = closure(this, &TCryptography::secureUpdateDir);
    secureFiles->OnClick = closure(this, &TCryptography::secureFileSelect);
    encrypt->OnClick = closure(this, &TCryptography::EncrypClick);
    decrypt->OnClick = closure(this, &TCryptography::DecryptClick);
    refresh->OnClick = closure(this, &TCryptography::refreshClick);
    CryptExit->OnClick = closure(this, &TCryptography::CancelClick);
    Quit->OnClick = closure(this, &TCryptography::QuitClick);
    ChangePassword->OnClick = closure(this, &TCryptography::ChangePasswordClick);
}

void TCryptography::construct() {
    secureFolder = "d:\\secure";
    secureFolder[0] = pellix::driveLetter;

    secureDirList->Drive = pellix::driveLetter;
    if (!DirectoryExists(secureFolder) && !CreateDir(secureFolder))
        throw Exception("Cannot create " + secureFolder + " directory.");
    secureDirList->Directory = secureFolder;
    secureFiles->Directory = secureFolder;

    compDirList->Directory = rootOf(compDirList->Drive);
    // Taking the entry out and updating brings it back and takes it out again through
    // compUpdateFiles, which also brings the source file list along.
    if (hideSecureEntry()) compDirList->Update();

    // Reached through the root of another drive letter, the secure folder is no place for the
    // source side either.
    leaveSecureFolder();
    // Until the other password of an unfinished change is known, the one accepted may be the
    // one the change leaves: nothing is encrypted before.
    if (pellix::encryptionOn == 1 && pellix::core::changeUnderWay(secureFolder) &&
        !finishPasswordChange()) {
        MessageDlg("The change of password was not finished, so that nothing is encrypted "
                   "under the password it leaves. PellixLock ends now; it asks again at the "
                   "next start.",
                   mtInformation, TMsgDlgButtons() << mbOK, 0);
        quitProgram();
    }
    // What is found in the folder while its lock is held is no live writer's: the staged files
    // are those of a run that ended, and the plain files are the user's.
    std::vector<std::unique_ptr<pellix::HostFolderLock>> locks;
    if (holdFolders({secureFolder},
                    "The files in it were left as they are: the plain files among them are "
                    "encrypted when the file window next opens.",
                    locks)) {
        // Containers staged by an Encrypt or a sweep that a crash or a power loss cut short.
        pellix::settleStagedContainers(pellix::folderText(secureFolder), pellix::workingPassword);
        if (pellix::encryptionOn == 1) sweepSecureFolder();
    } else if (pellix::encryptionOn == 1) {
        pellix::reportMismatch = 1;
    }
    locks.clear();
    showFreeSpace();
}

namespace {

// This file and the ones after it stay plain; the next opening sweeps them.
void cancelledSweep(const std::string& path, const std::string& secureFolder) {
    if (!Application->Terminated)
        MessageDlg("Encrypting " + path + " was cancelled. Nothing was changed: the plain files "
                   "left in " + secureFolder + " are encrypted when the file window next opens.",
                   mtInformation, TMsgDlgButtons() << mbOK, 0);
}

}  // namespace

void TCryptography::sweepSecureFolder() {
    std::string folder = pellix::folderText(secureFiles->Directory);

    // With a new password nothing has settled the work folder yet; the work files would land in
    // the process's current folder. Settle it first. When that fails the plain files stay as
    // they are: FormCreate tries the same folder right after and reports the failure.
    bool workFolderSettled = !pellix::tempDir.empty();
    bool nameUnused = false;  // the name that settling made has not been used yet

    // The plain files to encrypt, for "File n of m".
    int plainFiles = 0;
    for (int i = 0; i < secureFiles->Items->Count; ++i) {
        const std::string listed = secureFiles->Items->Strings[i];
        if (pellix::host().nameUsable(listed) && !pellix::isEncryptedFile(folder + listed))
            ++plainFiles;
    }
    std::optional<LongTask> task;
    if (plainFiles > 0) task.emplace(this, "", LongTask::Cancellable);
    int plainFile = 0;

    // The list is not re-read while the sweep runs, so it keeps the names it had at the start.
    for (int i = 0; i < secureFiles->Items->Count; ++i) {
        const std::string listed = secureFiles->Items->Strings[i];
        std::string path = folder + listed;
        // Whether plain or a container, such a file cannot even be read.
        if (!pellix::host().nameUsable(listed)) {
            errorBox("File " + path + " was left as it is: its name has characters that this "
                     "system cannot use in a file name. Rename it first.");
            continue;
        }
        if (pellix::isEncryptedFile(path)) continue;
        if (task) task->next("Encrypting " + path, ++plainFile, plainFiles);
        std::string container = path + ".lkf";
        if (pellix::host().pathTooLong(container)) {
            errorBox("File " + path + " was left as it is: the name is too long for this system "
                     "once \".lkf\" is added. Rename it first.");
            continue;
        }
        // A move never replaces a file; the plain file stays, and nothing is encrypted for it.
        if (nameTaken(container)) {
            errorBox(clashText(path));
            continue;
        }
        if (!workFolderSettled) {
            try {
                pellix::prepareTempLocation();
            } catch (const pellix::Exception&) {
                break;
            }
            workFolderSettled = true;
            nameUnused = true;
        }
        // The work file is created afresh and exclusively for each file, so it is ours and
        // empty; the engine opens it for writing as it is.
        if (!nameUnused) pellix::makeTempFileName();
        nameUnused = false;

        if (!pellix::encryptFile(path, pellix::tempFile, pellix::workingPassword) ||
            !pellix::syncToDisk(pellix::tempFile)) {
            crt::remove(pellix::tempFile);
            if (task && task->cancelled()) {
                cancelledSweep(path, secureFolder);
                break;
            }
            errorBox("File " + path + " encrypt failed!");
            continue;
        }
        // The plain file goes only once its container is in place and, with its name, on the
        // disk. The work folder is on another drive as a rule, and the move copies: through a
        // hidden name, so that a copy cut short never holds the container's name.
        auto report = [&task](std::uint64_t done, std::uint64_t total) {
            return !task || task->report(done, total);
        };
        if (!pellix::stageAndMoveIntoPlace(pellix::tempFile, container, false, path, report)) {
            crt::remove(pellix::tempFile);
            if (task && task->cancelled()) {
                cancelledSweep(path, secureFolder);
                break;
            }
            errorBox(nameTaken(container) ? clashText(path) : "File " + path + " encrypt failed!");
            continue;
        }
        if (!pellix::makeDurable(container)) {
            // Back to the plain file alone, which the next opening tries again.
            crt::remove(container);
            errorBox("File " + path + " encrypt failed!");
            continue;
        }
        // A plain file that cannot be deleted (read-only) stays beside its container.
        win::DeleteFileA(path.c_str());
        if (FileExists(pellix::tempFile)) crt::remove(pellix::tempFile);
    }

    task.reset();
    pellix::reportMismatch = 1;
    secureFiles->Update();
}

bool TCryptography::holdFolders(const std::vector<std::string>& folders,
                                const std::string& nothingDone,
                                std::vector<std::unique_ptr<pellix::HostFolderLock>>& locks) {
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const std::string& folder = folders[i];
        bool again = false;
        for (std::size_t j = 0; j < i && !again; ++j)
            again = folders[j] == folder || pellix::sameFile(folders[j], folder);
        if (again) continue;
        pellix::FolderLockResult held = pellix::lockFolder(folder, "PellixLock");
        if (held.busy) {
            locks.clear();
            std::string shown = folder;
            if (shown.size() > 3 && shown.back() == '\\') shown.pop_back();
            errorBox(shown + " is in use by " + held.holder + ". " + nothingDone);
            return false;
        }
        if (held.lock) locks.push_back(std::move(held.lock));
    }
    return true;
}

void TCryptography::showFreeSpace() {
    secureDirFree->Caption = freeSpaceCaption(pellixFreeSpace(), kWindowUnitStep);
}

bool TCryptography::hideSecureEntry() {
    bool hidden = false;
    if (compDirList->Drive.get() == secureDirList->Drive.get()) {
        char drive = 0;
        std::string dirPart, filePart;
        ProcessPath(secureDirList->Directory, drive, dirPart, filePart);
        std::string name = dirPart.empty() ? dirPart : dirPart.substr(1);
        int at = name.empty() ? -1 : compDirList->Items->IndexOf(name);
        if (at >= 0) {
            compDirList->Items->Delete(at);
            hidden = true;
        }
    }
    // The open folder's own entry stays: leaveSecureFolder takes the list away from there.
    const int current = compDirList->ItemIndex;
    for (int i = compDirList->Items->Count - 1; i >= 0; --i) {
        if (i == current || !isSecureFolder(compDirList->GetItemPath(i))) continue;
        compDirList->Items->Delete(i);
        hidden = true;
    }
    return hidden;
}

bool TCryptography::isSecureFolder(const std::string& folder) {
    const std::string secure = secureDirList->Directory;
    return folder == secure || pellix::sameFile(folder, secure);
}

void TCryptography::leaveSecureFolder() {
    const std::string current = compDirList->Directory;
    if (current.empty() || !isSecureFolder(current)) return;
    // A drive letter on the secure folder itself has no other place: the Pellix drive's root.
    std::string root = rootOf(current[0]);
    if (isSecureFolder(root)) root = rootOf(pellix::driveLetter);
    compDirList->Directory = root;
}

// ---- navigation

void TCryptography::FormCreate(TObject*) {
    pellix::prepareTempLocation();
    savedDrive = compDirList->Drive;
    lastDrive = 0;
}

void TCryptography::compUpdateFiles(TObject*) {
    std::string path = compDirList->GetItemPath(compDirList->ItemIndex);
    hideSecureEntry();
    if (!isSecureFolder(path)) {
        compFiles->Directory = compDirList->Directory.get();
        compFiles->Update();
    }
}

void TCryptography::compUpdateDir(TObject*) {
    std::string path = compDirList->GetItemPath(compDirList->ItemIndex);
    hideSecureEntry();
    if (!isSecureFolder(path)) {
        compDirList->Directory = path;
        compDirList->Update();
    }
}

void TCryptography::compUpdateDrv(TObject*) {
    char d = compDrvBox->Drive;
    std::string message = "Unable to access drive " + std::string(1, d);
    std::string root = rootOf(d);
    try {
        if (!DirectoryExists(root)) throw Exception(message);
        compDirList->Drive = d;
        savedDrive = d;
    } catch (const Exception& e) {
        if (d != lastDrive) Application->MessageBox(e.Message, "", win::MB_OK);
        // Back to the drive that could last be reached. When that one has gone too (its medium
        // taken out), or none was recorded, the folder list's own drive or the Pellix drive
        // serve; with none of them reachable the source side stays where it is.
        char back = 0;
        for (char candidate : {savedDrive, compDirList->Drive.get(), pellix::driveLetter}) {
            if (rootReachable(candidate)) {
                back = candidate;
                break;
            }
        }
        if (back) {
            compDirList->Drive = back;
            // A change of letter runs this handler once more, for that drive.
            compDrvBox->Drive = back;
        }
    }
    lastDrive = d;

    hideSecureEntry();
    // The system remembers the secure folder as the Pellix drive's folder once the secure side
    // has been there: the source side goes to the root instead.
    leaveSecureFolder();
    compFiles->Update();
}

void TCryptography::secureUpdateFiles(TObject*) {
    secureFiles->Directory = secureDirList->Directory.get();
    secureFiles->Update();
}

void TCryptography::secureUpdateDir(TObject*) {
    // The rebuild puts the highlight back on the secure folder, whatever entry was picked.
    secureDirList->Update();
}

void TCryptography::compSelectFile(TObject*) {
    if (secureFiles->SelCount == 0) return;
    for (int i = 0; i < secureFiles->Items->Count; ++i) secureFiles->Selected[i] = false;
}

void TCryptography::secureFileSelect(TObject*) {
    if (compFiles->SelCount == 0) return;
    for (int i = 0; i < compFiles->Items->Count; ++i) compFiles->Selected[i] = false;
}

void TCryptography::refreshClick(TObject* Sender) {
    // Media mounted or removed since the window opened show up in the drive box too.
    compDrvBox->Update();
    secureUpdateDir(Sender);
    compUpdateDir(Sender);
    showFreeSpace();
}

void TCryptography::CancelClick(TObject*) {
    quitProgram();
}

void TCryptography::QuitClick(TObject*) {
    quitProgram();
}

void TCryptography::quitProgram() {
    // The work file is made, empty and for the owner only, ahead of its first use; one that was
    // never used goes with the program.
    pellix::removeWorkFile();
    win::ExitProcess(0);
}
