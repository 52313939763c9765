// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/platform/win32/handle_file.h"

#include <cerrno>
#include <cstdio>
#include <utility>

#include "src/platform/win32/win32_error.h"

// Last: the system header's macros would spoil the program's constants in the headers above.
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace pellix::win32 {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class HandleFile : public HostFile {
public:
    explicit HandleFile(HANDLE h) : h_(h) {}
    ~HandleFile() override { ::CloseHandle(h_); }
    HandleFile(const HandleFile&) = delete;
    HandleFile& operator=(const HandleFile&) = delete;

    std::int64_t read(void* data, std::size_t size) override {
        DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD got = 0;
        if (!::ReadFile(h_, data, want, &got, nullptr)) {
            // A pipe whose writer has gone reads as its end, as on POSIX.
            if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
            errno = failed();
            return -1;
        }
        return got;
    }
    std::int64_t write(const void* data, std::size_t size) override {
        const char* p = static_cast<const char*>(data);
        std::size_t done = 0;
        while (done < size) {
            std::size_t left = size - done;
            DWORD want = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
            DWORD put = 0;
            if (!::WriteFile(h_, p + done, want, &put, nullptr) || put == 0) {
                errno = put == 0 && ::GetLastError() == ERROR_SUCCESS ? ENOSPC
                                                                      : failed();
                return done ? static_cast<std::int64_t>(done) : -1;
            }
            done += put;
        }
        return static_cast<std::int64_t>(done);
    }
    std::int64_t seek(std::int64_t offset, int whence) override {
        DWORD method = whence == SEEK_SET ? FILE_BEGIN : whence == SEEK_CUR ? FILE_CURRENT : FILE_END;
        LARGE_INTEGER distance;
        distance.QuadPart = offset;
        LARGE_INTEGER now;
        if (!::SetFilePointerEx(h_, distance, &now, method)) {
            errno = lastErrno();
            return -1;
        }
        return now.QuadPart;
    }
    // Windows flushes only through a handle that may write; a file opened for reading is
    // flushed through one opened again for writing, as fsync flushes any descriptor on POSIX.
    int sync() override {
        if (::FlushFileBuffers(h_)) return 0;
        if (::GetLastError() == ERROR_ACCESS_DENIED) {
            HANDLE writable = static_cast<HANDLE>(reopenForWriting(h_));
            if (writable != INVALID_HANDLE_VALUE) {
                bool flushed = ::FlushFileBuffers(writable);
                DWORD e = ::GetLastError();
                ::CloseHandle(writable);
                if (flushed) return 0;
                ::SetLastError(e);
            }
        }
        errno = failed();
        return -1;
    }

    std::string failureReason() const override { return reason_; }

private:
    // The errno of the failed call, its words kept; the last error stays the call's.
    int failed() {
        DWORD e = ::GetLastError();
        reason_ = errorText(e);
        ::SetLastError(e);
        return errnoFromError(e);
    }

    HANDLE h_;
    std::string reason_;  // of the last failed call, in the system's words
};

}  // namespace

void* reopenNatively(void* handle) {
    // The native call's structures as ntdll takes them.
    struct Name {
        USHORT length, maximumLength;
        PWSTR buffer;
    };
    struct Attributes {
        ULONG length;
        HANDLE root;
        Name* name;
        ULONG attributes;
        PVOID securityDescriptor, securityQualityOfService;
    };
    struct IoStatus {
        union {
            LONG status;
            PVOID pointer;
        };
        ULONG_PTR information;
    };
    using OpenFile = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, Attributes*, IoStatus*, ULONG, ULONG);
    using ToError = ULONG(NTAPI*)(LONG);
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    auto open = reinterpret_cast<OpenFile>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtOpenFile")));
    auto toError = reinterpret_cast<ToError>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    if (!open || !toError) {
        ::SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return INVALID_HANDLE_VALUE;
    }
    // An empty name relative to an open file names that file itself.
    Name empty{0, 0, nullptr};
    Attributes attributes{sizeof(Attributes), static_cast<HANDLE>(handle), &empty, 0, nullptr,
                          nullptr};
    IoStatus io{};
    HANDLE reopened = nullptr;
    const ULONG kSynchronousIo = 0x20;  // FILE_SYNCHRONOUS_IO_NONALERT, as CreateFile's handles
    const ULONG kNotAFolder = 0x40;     // FILE_NON_DIRECTORY_FILE
    LONG status = open(&reopened, GENERIC_WRITE | SYNCHRONIZE, &attributes, &io, kShareAll,
                       kSynchronousIo | kNotAFolder);
    if (status < 0) {
        ::SetLastError(toError(status));
        return INVALID_HANDLE_VALUE;
    }
    return reopened;
}

void* reopenForWriting(void* handle) {
    // ReOpenFile came with Vista; it is an open relative to the handle, and XP has the native
    // call it is made of.
    using ReOpen = HANDLE(WINAPI*)(HANDLE, DWORD, DWORD, DWORD);
    static const ReOpen reOpen = reinterpret_cast<ReOpen>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "ReOpenFile")));
    if (!reOpen) return reopenNatively(handle);
    return reOpen(static_cast<HANDLE>(handle), GENERIC_WRITE, kShareAll, 0);
}

std::unique_ptr<HostFile> handleFile(void* handle) {
    return std::make_unique<HandleFile>(static_cast<HANDLE>(handle));
}

OpenMode openMode(unsigned flags) {
    OpenMode m{0, OPEN_EXISTING};
    if (flags & kRead) m.access |= GENERIC_READ;
    if (flags & kWrite) m.access |= GENERIC_WRITE;
    if (!m.access) m.access = GENERIC_READ;
    if ((flags & kCreate) && (flags & kExclusive))
        m.disposition = CREATE_NEW;
    else if (flags & kCreate)
        m.disposition = OPEN_ALWAYS;
    return m;
}

std::optional<FileIdentity> identityOf(void* handle) {
    HANDLE h = static_cast<HANDLE>(handle);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    bool known = ::GetFileInformationByHandle(h, &info);
    ::CloseHandle(h);
    if (!known) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

int syncFolderHandle(void* handle, unsigned long openError) {
    HANDLE h = static_cast<HANDLE>(handle);
    if (h == INVALID_HANDLE_VALUE) return openError == ERROR_ACCESS_DENIED ? 0 : errnoFromError(openError);
    DWORD e = ::FlushFileBuffers(h) ? ERROR_SUCCESS : ::GetLastError();
    ::CloseHandle(h);
    return e == ERROR_SUCCESS || e == ERROR_ACCESS_DENIED || e == ERROR_INVALID_FUNCTION
               ? 0
               : errnoFromError(e);
}

}  // namespace pellix::win32
