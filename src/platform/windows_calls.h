// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Windows calls the program makes, in their Windows shape. Each forwards to the process's
// Host (files, drives, registry, devices) or Prompter (message boxes).

#include <string>

#include "src/platform/win_types.h"

namespace win {

DWORD GetLastError();
void SetLastError(DWORD code);

// Low word: low byte the major version, high byte the minor version.
DWORD GetVersion();
DWORD GetLogicalDrives();
// DRIVE_REMOVABLE, DRIVE_FIXED, ... for a drive's root ("E:\"); DRIVE_NO_ROOT_DIR for a letter
// without a drive and for anything but a drive's root. Leaves the last error as it was.
UINT GetDriveTypeA(LPCSTR root);
// The ANSI code page of the program's strings: 1252, 1251, 932, ...
UINT GetACP();

// A message box with the Windows flags; answers IDOK, IDCANCEL, IDYES, ...
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

BOOL MoveFileA(LPCSTR from, LPCSTR to);  // never replaces an existing file
// flags 0: as MoveFileA; MOVEFILE_REPLACE_EXISTING: takes the place of an existing file in one
// step (Host::replace). Other flags are not offered: ERROR_INVALID_PARAMETER.
BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);
BOOL DeleteFileA(LPCSTR path);
BOOL CreateDirectoryA(LPCSTR path, void* security);
DWORD GetFileAttributesA(LPCSTR path);
// Free bytes for the caller; FALSE when the drive cannot be measured.
BOOL GetDiskFreeSpaceExA(LPCSTR root, std::uint64_t* freeToCaller, std::uint64_t* total,
                         std::uint64_t* totalFree);

LONG RegOpenKeyExA(HKEY root, LPCSTR subKey, DWORD options, DWORD access, HKEY* result);
// type may be null; data may be null to ask for the size.
LONG RegQueryValueExA(HKEY key, LPCSTR name, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* size);
LONG RegCloseKey(HKEY key);

// Devices. Only the device namespace ("\\.\E:", "\\.\TVQMXPRT") is served: the program reaches
// files through the C run-time calls of crt_files.h. Failure is INVALID_HANDLE_VALUE.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, void* security, DWORD creation,
                   DWORD flags, HANDLE templateFile);
// Synchronous only: overlapped must be null, and then returned must not be.
BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* returned, void* overlapped);
BOOL CloseHandle(HANDLE handle);

// Libraries. Loading a library again hands out the same module and counts the load; FreeLibrary
// unloads it with the last count.
HMODULE LoadLibraryA(LPCSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

// Named mutexes (see Host::openMutex). Null on failure; CreateMutexA on an existing name opens it
// and sets the last error to ERROR_ALREADY_EXISTS.
HANDLE OpenMutexA(DWORD access, BOOL inherit, LPCSTR name);
HANDLE CreateMutexA(void* security, BOOL initialOwner, LPCSTR name);

void Sleep(DWORD milliseconds);
// Milliseconds since the PC started, on its own clock (see Host::tickCount); wraps round after
// 49.7 days, as on Windows.
DWORD GetTickCount();

// Ends the process at once. Every exit of the program goes through here.
[[noreturn]] void ExitProcess(UINT code);

// errno value -> Windows error code, for the layer's own use.
DWORD errorFromErrno(int e);

}  // namespace win
