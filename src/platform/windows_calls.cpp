// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/platform/windows_calls.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "src/platform/host.h"
#include "src/platform/prompter.h"

namespace win {

namespace {
thread_local DWORD lastError = 0;

struct OpenKey {
    HKEY root;
    std::string path;
};
std::mutex keysMutex;
std::map<HKEY, OpenKey>& openKeys() {
    static std::map<HKEY, OpenKey> keys;
    return keys;
}
HKEY nextKey = 0x1000;

// Kernel objects behind handles. Objects are shared so that a call in progress keeps its device
// alive while another thread closes the handle.
struct KernelObject {
    std::shared_ptr<pellix::HostDevice> device;
    std::shared_ptr<pellix::HostMutex> mutex;
};
std::mutex handlesMutex;
std::map<std::uintptr_t, KernelObject>& handles() {
    static std::map<std::uintptr_t, KernelObject> table;
    return table;
}
std::uintptr_t nextHandle = 0x100;

HANDLE addHandle(KernelObject object) {
    std::lock_guard lock(handlesMutex);
    std::uintptr_t h = nextHandle;
    nextHandle += 4;
    handles()[h] = std::move(object);
    return reinterpret_cast<HANDLE>(h);
}

struct LoadedModule {
    std::shared_ptr<pellix::HostLibrary> library;
    int loads = 0;
};
std::mutex modulesMutex;
std::map<std::uintptr_t, LoadedModule>& modules() {
    static std::map<std::uintptr_t, LoadedModule> table;
    return table;
}
std::uintptr_t nextModule = 0x10000000;

constexpr std::string_view kDevicePrefix = "\\\\.\\";
}  // namespace

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD code) { lastError = code; }

DWORD errorFromErrno(int e) {
    switch (e) {
        case 0: return ERROR_SUCCESS;
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS: return ERROR_ACCESS_DENIED;
        case EEXIST: return ERROR_ALREADY_EXISTS;
        case ENOSPC: return ERROR_DISK_FULL;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EISDIR: return ERROR_DIRECTORY;
        case ENXIO:
        case ENODEV: return ERROR_NOT_READY;
        default: return ERROR_WRITE_FAULT;
    }
}

DWORD GetVersion() { return pellix::host().version(); }
DWORD GetLogicalDrives() { return pellix::host().logicalDrives(); }

UINT GetDriveTypeA(LPCSTR root) {
    // Windows wants the trailing backslash; the program asks of nothing but drive roots.
    std::string_view r = root ? root : "";
    const char drive = pellix::driveOf(r);
    if (!drive || r.size() != 3 || (r[2] != '\\' && r[2] != '/')) return DRIVE_NO_ROOT_DIR;
    switch (pellix::host().driveKind(drive)) {
        case pellix::DriveKind::None: return DRIVE_NO_ROOT_DIR;
        case pellix::DriveKind::Removable: return DRIVE_REMOVABLE;
        case pellix::DriveKind::Fixed: return DRIVE_FIXED;
        case pellix::DriveKind::Network: return DRIVE_REMOTE;
        case pellix::DriveKind::CdRom: return DRIVE_CDROM;
        case pellix::DriveKind::RamDisk: return DRIVE_RAMDISK;
        case pellix::DriveKind::Unknown: break;
    }
    return DRIVE_UNKNOWN;
}

UINT GetACP() { return pellix::host().ansiCodePage(); }

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
    using pellix::PromptButton;
    pellix::Prompt p;
    p.kind = pellix::PromptKind::MessageBox;
    p.text = text ? text : "";
    // A null caption is "Error" on Windows; the program always passes one.
    p.caption = caption ? caption : "Error";
    switch (type & 0xF0) {
        case MB_ICONHAND: p.icon = pellix::PromptIcon::Error; break;
        case MB_ICONQUESTION: p.icon = pellix::PromptIcon::Question; break;
        case MB_ICONEXCLAMATION: p.icon = pellix::PromptIcon::Warning; break;
        case MB_ICONASTERISK: p.icon = pellix::PromptIcon::Information; break;
        default: p.icon = pellix::PromptIcon::None; break;
    }
    switch (type & 0x0F) {
        case MB_OKCANCEL: p.buttons = {PromptButton::Ok, PromptButton::Cancel}; break;
        case MB_ABORTRETRYIGNORE:
            p.buttons = {PromptButton::Abort, PromptButton::Retry, PromptButton::Ignore};
            break;
        case MB_YESNOCANCEL: p.buttons = {PromptButton::Yes, PromptButton::No, PromptButton::Cancel}; break;
        case MB_YESNO: p.buttons = {PromptButton::Yes, PromptButton::No}; break;
        case MB_RETRYCANCEL: p.buttons = {PromptButton::Retry, PromptButton::Cancel}; break;
        default: p.buttons = {PromptButton::Ok}; break;
    }
    switch (pellix::prompter().ask(p)) {
        case pellix::PromptAnswer::Ok: return IDOK;
        case pellix::PromptAnswer::Cancel: return IDCANCEL;
        case pellix::PromptAnswer::Yes: return IDYES;
        case pellix::PromptAnswer::No: return IDNO;
        case pellix::PromptAnswer::Abort: return IDABORT;
        case pellix::PromptAnswer::Retry: return IDRETRY;
        case pellix::PromptAnswer::Ignore: return IDIGNORE;
        // No Windows button set holds these.
        case pellix::PromptAnswer::NoToAll: return IDNO;
        case pellix::PromptAnswer::YesToAll: return IDYES;
        case pellix::PromptAnswer::Closed:
            // The close box answers Cancel where there is one, OK on a box with OK alone.
            for (auto b : p.buttons)
                if (b == PromptButton::Cancel) return IDCANCEL;
            return (type & 0x0F) == MB_OK ? IDOK : IDCANCEL;
    }
    return IDOK;
}

BOOL MoveFileA(LPCSTR from, LPCSTR to) {
    int e = pellix::host().rename(from, to);
    SetLastError(errorFromErrno(e));
    return e == 0;
}

BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
    if (flags & ~MOVEFILE_REPLACE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int e = (flags & MOVEFILE_REPLACE_EXISTING) ? pellix::host().replace(from, to)
                                                : pellix::host().rename(from, to);
    SetLastError(errorFromErrno(e));
    return e == 0;
}

BOOL DeleteFileA(LPCSTR path) {
    int e = pellix::host().remove(path);
    SetLastError(errorFromErrno(e));
    return e == 0;
}

BOOL CreateDirectoryA(LPCSTR path, void*) {
    int e = pellix::host().makeDirectory(path);
    SetLastError(errorFromErrno(e));
    return e == 0;
}

DWORD GetFileAttributesA(LPCSTR path) {
    auto fi = pellix::host().info(path);
    if (!fi) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD a = 0;
    if (fi->directory) a |= FILE_ATTRIBUTE_DIRECTORY;
    if (fi->hidden) a |= FILE_ATTRIBUTE_HIDDEN;
    if (fi->readOnly) a |= FILE_ATTRIBUTE_READONLY;
    if (fi->system) a |= FILE_ATTRIBUTE_SYSTEM;
    if (!fi->directory) a |= FILE_ATTRIBUTE_ARCHIVE;
    return a;
}

BOOL GetDiskFreeSpaceExA(LPCSTR root, std::uint64_t* freeToCaller, std::uint64_t* total,
                         std::uint64_t* totalFree) {
    char d = pellix::driveOf(root ? root : "");
    auto n = d ? pellix::host().freeSpace(d) : std::nullopt;
    if (!n) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    if (freeToCaller) *freeToCaller = *n;
    if (totalFree) *totalFree = *n;
    if (total) *total = *n;
    return TRUE;
}

LONG RegOpenKeyExA(HKEY root, LPCSTR subKey, DWORD, DWORD, HKEY* result) {
    std::string path = subKey ? subKey : "";
    while (!path.empty() && path.front() == '\\') path.erase(path.begin());
    while (!path.empty() && path.back() == '\\') path.pop_back();
    if (!pellix::host().registryKeyExists(root, path)) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    std::lock_guard lock(keysMutex);
    HKEY k = nextKey++;
    openKeys()[k] = OpenKey{root, path};
    *result = k;
    return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, LPCSTR name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
    OpenKey k;
    {
        std::lock_guard lock(keysMutex);
        auto it = openKeys().find(key);
        if (it == openKeys().end()) return static_cast<LONG>(ERROR_INVALID_HANDLE);
        k = it->second;
    }
    auto v = pellix::host().registryString(k.root, k.path, name ? name : "");
    if (!v) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    if (type) *type = REG_SZ;
    DWORD need = static_cast<DWORD>(v->size() + 1);
    if (!size) return data ? static_cast<LONG>(ERROR_INVALID_PARAMETER) : ERROR_SUCCESS;
    if (!data) {
        *size = need;
        return ERROR_SUCCESS;
    }
    if (*size < need) {
        *size = need;
        return static_cast<LONG>(ERROR_MORE_DATA);
    }
    std::memcpy(data, v->c_str(), need);
    *size = need;
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
    std::lock_guard lock(keysMutex);
    return openKeys().erase(key) ? ERROR_SUCCESS : static_cast<LONG>(ERROR_INVALID_HANDLE);
}

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, void*, DWORD creation, DWORD flags,
                   HANDLE) {
    std::string_view n = name ? name : "";
    if (n.substr(0, kDevicePrefix.size()) != kDevicePrefix) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    if (creation != OPEN_EXISTING) {  // devices are only ever opened, never made
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    DWORD error = ERROR_SUCCESS;
    std::shared_ptr<pellix::HostDevice> device =
        pellix::host().openDevice(n.substr(kDevicePrefix.size()), access, share, flags, error);
    if (!device) {
        SetLastError(error ? error : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return addHandle(KernelObject{std::move(device), nullptr});
}

BOOL DeviceIoControl(HANDLE handle, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* returned, void* overlapped) {
    if (overlapped) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (!returned || (!in && inSize) || (!out && outSize)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<pellix::HostDevice> device;
    {
        std::lock_guard lock(handlesMutex);
        auto it = handles().find(reinterpret_cast<std::uintptr_t>(handle));
        if (it != handles().end()) device = it->second.device;
    }
    if (!device) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *returned = 0;
    DWORD error = device->control(code, in, inSize, out, outSize, *returned);
    SetLastError(error);
    return error == ERROR_SUCCESS;
}

BOOL CloseHandle(HANDLE handle) {
    KernelObject object;  // released after the lock
    {
        std::lock_guard lock(handlesMutex);
        auto it = handles().find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == handles().end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        object = std::move(it->second);
        handles().erase(it);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

HMODULE LoadLibraryA(LPCSTR name) {
    DWORD error = ERROR_SUCCESS;
    auto library = pellix::host().loadLibrary(name ? name : "", error);
    if (!library) {
        SetLastError(error ? error : ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard lock(modulesMutex);
    for (auto& [h, m] : modules()) {
        if (m.library == library) {
            ++m.loads;
            SetLastError(ERROR_SUCCESS);
            return reinterpret_cast<HMODULE>(h);
        }
    }
    std::uintptr_t h = nextModule;
    nextModule += 0x10000;
    modules()[h] = LoadedModule{std::move(library), 1};
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HMODULE>(h);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    std::shared_ptr<pellix::HostLibrary> library;
    {
        std::lock_guard lock(modulesMutex);
        auto it = modules().find(reinterpret_cast<std::uintptr_t>(module));
        if (it != modules().end()) library = it->second.library;
    }
    if (!library) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    FARPROC proc = name ? library->procAddress(name) : nullptr;
    SetLastError(proc ? ERROR_SUCCESS : ERROR_PROC_NOT_FOUND);
    return proc;
}

BOOL FreeLibrary(HMODULE module) {
    std::shared_ptr<pellix::HostLibrary> last;  // unloaded after the lock
    {
        std::lock_guard lock(modulesMutex);
        auto it = modules().find(reinterpret_cast<std::uintptr_t>(module));
        if (it == modules().end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (--it->second.loads == 0) {
            last = std::move(it->second.library);
            modules().erase(it);
        }
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) {
    DWORD error = ERROR_SUCCESS;
    std::shared_ptr<pellix::HostMutex> mutex = pellix::host().openMutex(name ? name : "", error);
    if (!mutex) {
        SetLastError(error ? error : ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    HANDLE h = addHandle(KernelObject{nullptr, std::move(mutex)});
    SetLastError(ERROR_SUCCESS);
    return h;
}

HANDLE CreateMutexA(void*, BOOL, LPCSTR name) {
    if (!name) {
        // Unnamed mutexes are of no use to the program, which has one thread of its own.
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    DWORD error = ERROR_SUCCESS;
    std::shared_ptr<pellix::HostMutex> mutex = pellix::host().createMutex(name, error);
    if (!mutex) {
        SetLastError(error ? error : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HANDLE h = addHandle(KernelObject{nullptr, std::move(mutex)});
    SetLastError(error);  // ERROR_ALREADY_EXISTS tells an opened mutex from a new one
    return h;
}

void Sleep(DWORD ms) { pellix::host().sleep(ms); }

DWORD GetTickCount() { return static_cast<DWORD>(pellix::host().tickCount()); }

void ExitProcess(UINT code) {
    std::fflush(nullptr);
    std::exit(static_cast<int>(code));
}

}  // namespace win
