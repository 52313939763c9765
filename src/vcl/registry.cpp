// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/vcl/registry.h"

#include <vector>

#include "src/platform/windows_calls.h"

namespace vcl {

TRegistry::TRegistry() : TRegistry(win::KEY_ALL_ACCESS) {}

TRegistry::TRegistry(win::DWORD AAccess) : rootKey_(win::HKEY_CURRENT_USER), access_(AAccess) {}

TRegistry::~TRegistry() {
    CloseKey();
}

void TRegistry::setRootKey(win::HKEY k) {
    if (k == rootKey_) return;
    CloseKey();
    rootKey_ = k;
}

std::string TRegistry::fullPath(const std::string& key) const {
    std::string path;
    if (!key.empty() && key[0] == '\\') {
        path = key;
    } else if (currentKey_ && !currentPath_.empty()) {
        path = currentPath_ + "\\" + key;
    } else {
        path = key;
    }
    while (!path.empty() && path.front() == '\\') path.erase(path.begin());
    while (!path.empty() && path.back() == '\\') path.pop_back();
    return path;
}

bool TRegistry::OpenKey(const std::string& Key, bool) {
    std::string path = fullPath(Key);
    win::HKEY k = 0;
    if (win::RegOpenKeyExA(rootKey_, path.c_str(), 0, access_, &k) !=
        static_cast<win::LONG>(win::ERROR_SUCCESS))
        return false;
    CloseKey();
    currentKey_ = k;
    currentPath_ = path;
    return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& Key) {
    win::DWORD saved = access_;
    access_ = win::KEY_READ;
    bool ok = OpenKey(Key, false);
    access_ = saved;
    return ok;
}

void TRegistry::CloseKey() {
    if (currentKey_) win::RegCloseKey(currentKey_);
    currentKey_ = 0;
    currentPath_.clear();
}

bool TRegistry::KeyExists(const std::string& Key) {
    win::HKEY k = 0;
    if (win::RegOpenKeyExA(rootKey_, fullPath(Key).c_str(), 0, win::KEY_READ, &k) !=
        static_cast<win::LONG>(win::ERROR_SUCCESS))
        return false;
    win::RegCloseKey(k);
    return true;
}

bool TRegistry::ValueExists(const std::string& Name) {
    if (!currentKey_) return false;
    win::DWORD size = 0;
    return win::RegQueryValueExA(currentKey_, Name.c_str(), nullptr, nullptr, nullptr, &size) ==
           static_cast<win::LONG>(win::ERROR_SUCCESS);
}

std::string TRegistry::ReadString(const std::string& Name) {
    if (!currentKey_) return {};
    win::DWORD size = 0;
    if (win::RegQueryValueExA(currentKey_, Name.c_str(), nullptr, nullptr, nullptr, &size) !=
            static_cast<win::LONG>(win::ERROR_SUCCESS) ||
        size == 0)
        return {};
    std::vector<win::BYTE> data(size);
    if (win::RegQueryValueExA(currentKey_, Name.c_str(), nullptr, nullptr, data.data(), &size) !=
        static_cast<win::LONG>(win::ERROR_SUCCESS))
        return {};
    std::string s(reinterpret_cast<const char*>(data.data()), size);
    // The stored text ends at its terminating NUL.
    if (auto nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
    return s;
}

}  // namespace vcl
