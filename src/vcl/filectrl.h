// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The VCL's file controls and path splitter, on the host's drives and folders.
//
// Paths are program paths ("E:\secure"): the drive letter in upper case, backslashes, no
// trailing backslash except at a drive's root ("E:\"). A path without a drive letter is taken
// relative to the control's folder, "E:" alone is the drive's current folder and "E:name" is
// relative to it, as on Windows.

#include <string>

#include "src/vcl/stdctrls.h"

namespace vcl {

enum TTextCase { tcLowerCase, tcUpperCase };

// A drop-down list of the host's drives ("C:", "E:", ...; lower case unless TextCase is
// tcUpperCase). Setting Drive selects the drive's entry and fires OnChange when the letter
// changes. When the user picks a drive, the box first sets its own Drive (one OnChange if the
// letter changed) and then fires OnChange once more, as the VCL's box does; the second OnChange
// sees whatever Drive the first one left.
class TDriveComboBox : public TWinControl {
    char getDrive() const { return drive_; }
    void setDrive(char d);
    TTextCase getTextCase() const { return textCase_; }
    void setTextCase(TTextCase t);

  public:
    explicit TDriveComboBox(TComponent* AOwner);

    // The drive's letter in the box's text case; starts on the current drive.
    Property<&TDriveComboBox::getDrive, &TDriveComboBox::setDrive> Drive{this};
    Property<&TDriveComboBox::getTextCase, &TDriveComboBox::setTextCase> TextCase{this};

    TNotifyEvent OnChange;

    // Reads the host's drives again (media come and go); the box stays on its drive while that
    // is still there. The list is read again each time the user opens it, too.
    void Update();

  protected:
    virtual void Change();

  private:
    ws::ComboBox& combo() const;
    void droppingDown() override;
    void itemPicked(int index) override;
    void buildList();
    void picked(int index);
    char cased(char letter) const;

    std::string letters_;  // the drives listed, upper case, in order
    char drive_ = 0;
    TTextCase textCase_ = tcLowerCase;
};

// The folder list: the chain from the drive's root down to the current folder, one entry per
// folder ("E:\", "data", "reports"), then the current folder's subfolders (hidden and system
// folders left out), sorted by name with case ignored. Items are the displayed names; deleting
// an entry removes it from the display only. A rebuild puts the highlight on the current
// folder's entry.
//
// Setting Directory moves to that folder, rebuilds and fires OnChange, and records the folder as
// the drive's current folder (as a change of directory does on Windows); a folder that is not
// there raises EInOutError. Update rebuilds and fires OnChange. Setting Drive moves to the
// folder that the system remembers as the drive's current one (its root when that folder is
// gone). After OnDblClick the list opens the highlighted entry (OpenCurrent).
class TDirectoryListBox : public TCustomListBox {
    std::string getDirectory() const { return directory_; }
    void setDirectory(const std::string& d);
    char getDrive() const { return directory_.empty() ? '\0' : directory_[0]; }
    void setDrive(char d);

  public:
    explicit TDirectoryListBox(TComponent* AOwner);

    Property<&TDirectoryListBox::getDirectory, &TDirectoryListBox::setDirectory> Directory{this};
    Property<&TDirectoryListBox::getDrive, &TDirectoryListBox::setDrive> Drive{this};

    TNotifyEvent OnChange;

    void Update();
    // The full path of an entry; "" for an index outside the list.
    std::string GetItemPath(int Index) const;
    // Moves to the highlighted entry's folder, unless it is the current one.
    void OpenCurrent();

  protected:
    void DblClick() override;
    virtual void Change();

  private:
    void buildList();

    std::string directory_;
};

// The file list: the plain files of Directory that match Mask ("*.*", several patterns may be
// given separated by ';'), leaving out folders, hidden files and system files, sorted by name
// with case ignored. Setting Directory reads the folder when it differs from the current one
// (a folder that is not there raises EInOutError); Update reads it again. Either clears the
// selection.
class TFileListBox : public TCustomListBox {
    std::string getDirectory() const { return directory_; }
    void setDirectory(const std::string& d);
    std::string getMask() const { return mask_; }
    void setMask(const std::string& m);

  public:
    explicit TFileListBox(TComponent* AOwner);

    Property<&TFileListBox::getDirectory, &TFileListBox::setDirectory> Directory{this};
    Property<&TFileListBox::getMask, &TFileListBox::setMask> Mask{this};

    void Update();

  private:
    void readFileNames();

    std::string directory_;
    std::string mask_ = "*.*";
};

// Splits a path into drive letter, folder part and file part, as the VCL's ProcessPath:
// "E:\secure" gives 'E', "\secure", "" (a last part that names a folder belongs to the folder
// part); "E:\secure\a.txt" gives 'E', "\secure", "a.txt"; "E:\" gives 'E', "\", "". A path
// without a drive is on the current drive. Raises EInOutError when the folder part is not a
// reachable folder, or the last part is neither a file, a folder nor a pattern with * or ?.
void ProcessPath(const std::string& EditText, char& Drive, std::string& DirPart,
                 std::string& FilePart);

}  // namespace vcl
