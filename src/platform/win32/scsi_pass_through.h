// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program builds its SCSI pass-through requests in the 32-bit layout of a Windows 2000 or XP
// program (win::SCSI_PASS_THROUGH, 44 bytes). Windows wants them in the layout of the calling
// process: the same in a 32-bit build, and in a 64-bit build one whose DataBufferOffset is a
// ULONG_PTR, 64 bits wide and aligned to 8, which moves SenseInfoOffset and Cdb and makes the
// header 56 bytes. The request is carried across here, both ways; no Windows header is needed.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "src/platform/win_devices.h"

namespace pellix::win32 {

// SCSI_PASS_THROUGH as ntddscsi lays it out for this process.
struct NativeScsiPassThrough {
    win::WORD Length;
    win::BYTE ScsiStatus;
    win::BYTE PathId;
    win::BYTE TargetId;
    win::BYTE Lun;
    win::BYTE CdbLength;
    win::BYTE SenseInfoLength;
    win::BYTE DataIn;
    win::DWORD DataTransferLength;
    win::DWORD TimeOutValue;
    win::ULONG_PTR DataBufferOffset;
    win::DWORD SenseInfoOffset;
    win::BYTE Cdb[16];
};

static_assert(offsetof(NativeScsiPassThrough, ScsiStatus) == 2);
static_assert(offsetof(NativeScsiPassThrough, DataIn) == 8);
static_assert(offsetof(NativeScsiPassThrough, DataTransferLength) == 12);
static_assert(offsetof(NativeScsiPassThrough, TimeOutValue) == 16);
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(NativeScsiPassThrough) == 44);
static_assert(offsetof(NativeScsiPassThrough, DataBufferOffset) == 20);
static_assert(offsetof(NativeScsiPassThrough, SenseInfoOffset) == 24);
static_assert(offsetof(NativeScsiPassThrough, Cdb) == 28);
#else
static_assert(sizeof(NativeScsiPassThrough) == 56);
static_assert(offsetof(NativeScsiPassThrough, DataBufferOffset) == 24);
static_assert(offsetof(NativeScsiPassThrough, SenseInfoOffset) == 32);
static_assert(offsetof(NativeScsiPassThrough, Cdb) == 36);
#endif

// How far the program's sense and data areas move in the native block: the header's growth,
// rounded up so that an area aligned to 8 in the program's block stays so. 0 in a 32-bit build.
inline constexpr std::size_t kPassThroughShift =
    (sizeof(NativeScsiPassThrough) - sizeof(win::SCSI_PASS_THROUGH) + 7) & ~std::size_t{7};

// A request in the process's layout, ready for DeviceIoControl, with what is needed to give the
// reply back in the program's.
struct NativePassThrough {
    std::vector<unsigned char> block;  // in and out, as the program's block is
    win::DWORD inSize = 0;
    win::DWORD outSize = 0;
    win::DWORD programDataOffset = 0;
    win::DWORD programSenseOffset = 0;
};

// ERROR_SUCCESS, or ERROR_INVALID_PARAMETER for a request that is malformed or whose sense or
// data area does not lie inside the buffers given: such a request is never sent.
win::DWORD toNative(const void* in, win::DWORD inSize, win::DWORD outSize,
                    NativePassThrough& native);
// Puts the reply the system wrote (nativeReturned bytes of native.block) into the program's
// block, in its layout; returns the count of bytes of out that holds.
win::DWORD fromNative(const NativePassThrough& native, win::DWORD nativeReturned, void* out,
                      win::DWORD outSize);

}  // namespace pellix::win32
