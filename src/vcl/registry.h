// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TRegistry over the host's registry. The program only reads: OpenKey never creates a key (with
// CanCreate it still answers false for a missing key, since the host's registry is not written
// by the program), and ReadString of a missing value is "".

#include <string>

#include "src/vcl/classes.h"
#include "src/platform/win_types.h"

namespace vcl {

class TRegistry : public TObject {
    win::HKEY getRootKey() const { return rootKey_; }
    void setRootKey(win::HKEY k);
    win::HKEY getCurrentKey() const { return currentKey_; }
    std::string getCurrentPath() const { return currentPath_; }
    win::DWORD getAccess() const { return access_; }
    void setAccess(win::DWORD a) { access_ = a; }

  public:
    TRegistry();
    explicit TRegistry(win::DWORD AAccess);
    ~TRegistry() override;

    // HKEY_CURRENT_USER until set; setting it closes the open key.
    Property<&TRegistry::getRootKey, &TRegistry::setRootKey> RootKey{this};
    ReadOnlyProperty<&TRegistry::getCurrentKey> CurrentKey{this};
    ReadOnlyProperty<&TRegistry::getCurrentPath> CurrentPath{this};
    Property<&TRegistry::getAccess, &TRegistry::setAccess> Access{this};

    // Opens the key (relative to the open key, or to the root with a leading backslash); false
    // when it does not exist.
    bool OpenKey(const std::string& Key, bool CanCreate);
    bool OpenKeyReadOnly(const std::string& Key);
    void CloseKey();
    bool KeyExists(const std::string& Key);
    bool ValueExists(const std::string& Name);
    // The string value of the open key, "" when the value or the key is missing.
    std::string ReadString(const std::string& Name);

  private:
    std::string fullPath(const std::string& key) const;

    win::HKEY rootKey_;
    win::HKEY currentKey_ = 0;
    std::string currentPath_;
    win::DWORD access_;
};

}  // namespace vcl
