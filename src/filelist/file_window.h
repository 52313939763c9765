// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The file manager window. The left half (the source side) browses any folder of any drive; the
// right half (the secure side) stays on the folder secure at the root of the Pellix drive.
// Making the window creates that folder when it is missing, encrypts in place every plain file
// found in it, and shows the drive's free space; FormCreate then settles the work file location
// and remembers the source drive.
//
// Make it with vcl::Create<TCryptography>(owner) so that FormCreate runs. The constructor raises
// vcl::Exception "Cannot create E:\secure directory." when the secure folder is missing and
// cannot be made; there is no window then.

#include <memory>
#include <string>
#include <vector>

#include "src/platform/host.h"
#include "src/vcl/vcl.h"

class TCryptography : public vcl::TForm {
  public:
    explicit TCryptography(vcl::TComponent* AOwner);
    ~TCryptography() override;

    // The source side.
    vcl::TDriveComboBox* compDrvBox;
    vcl::TDirectoryListBox* compDirList;
    vcl::TFileListBox* compFiles;
    // The secure side.
    vcl::TDirectoryListBox* secureDirList;
    vcl::TFileListBox* secureFiles;
    // The commands between them.
    vcl::TButton* encrypt;
    vcl::TButton* decrypt;
    vcl::TButton* refresh;
    vcl::TButton* CryptExit;
    vcl::TLabel* compLocLbl;
    vcl::TLabel* compFilesLbl;
    vcl::TLabel* Label1;
    vcl::TLabel* secureDirFree;  // the free space of the Pellix drive
    vcl::TLabel* Label4;
    // File > Quit. (Named as the form's own menu, which TForm::Menu then shows.)
    vcl::TMainMenu* Menu;
    vcl::TMenuItem* File1;
    vcl::TMenuItem* ChangePassword;
    vcl::TMenuItem* Quit;

    // "E:\secure" for the Pellix drive E.
    std::string secureFolder;
    // The source drive that could last be reached; where a failed drive change goes back to.
    char savedDrive = 0;

    // Event handlers.
    void FormCreate(vcl::TObject* Sender);
    void compUpdateDrv(vcl::TObject* Sender);
    void compUpdateFiles(vcl::TObject* Sender);
    void compUpdateDir(vcl::TObject* Sender);
    void compSelectFile(vcl::TObject* Sender);
    void secureUpdateFiles(vcl::TObject* Sender);
    void secureUpdateDir(vcl::TObject* Sender);
    void secureFileSelect(vcl::TObject* Sender);
    void refreshClick(vcl::TObject* Sender);
    void CancelClick(vcl::TObject* Sender);
    void QuitClick(vcl::TObject* Sender);
    // The commands; each lives in a file of its own.
    void EncrypClick(vcl::TObject* Sender);
    void DecryptClick(vcl::TObject* Sender);
    // File > Change password…: the current password again, the new one twice, then every
    // container of the secure folder re-encrypted under the new one.
    void ChangePasswordClick(vcl::TObject* Sender);
    // A change of password that the secure folder's record says was left unfinished: asks for
    // the other password and finishes it. False when the user gave up, or the change could not
    // be taken up, so that the working password may be the one it leaves.
    bool finishPasswordChange();

    // Encrypts in place every plain file that the secure file list shows.
    void sweepSecureFolder();
    // Sets secureDirFree from the free space of the Pellix drive.
    void showFreeSpace();
    // Takes the secure folder's entries out of the source folder list (the display only): on the
    // Pellix drive the entry named like it, and on any drive every entry that leads to it under
    // another name (another drive letter on the same folder, a linked folder). True when an entry
    // was taken out.
    bool hideSecureEntry();
    // Whether a folder is the secure folder, by its text or by what it reaches on the host.
    bool isSecureFolder(const std::string& folder);

    // The folders' locks (folder_lock.h) for a piece of work that writes there, into locks, each
    // folder once however it is spelt. When another program holds one, nothing is held, an
    // error box names the folder and its holder and goes on with nothingDone ("Nothing was
    // encrypted: try again when it has finished."), and the answer is false.
    bool holdFolders(const std::vector<std::string>& folders, const std::string& nothingDone,
                     std::vector<std::unique_ptr<pellix::HostFolderLock>>& locks);

  private:
    void buildControls();
    void wireEvents();
    void construct();
    // Takes the source folder list off the secure folder when it has landed there.
    void leaveSecureFolder();
    // Ends the process with exit code 0, for Done and File > Quit.
    [[noreturn]] void quitProgram();
};

// The drive letter handled by the previous run of compUpdateDrv, so that the message about an
// unreachable drive is not shown twice in a row for one letter; 0 until FormCreate.
extern int lastDrive;
