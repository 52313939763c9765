// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/platform/win32/scsi_pass_through.h"

#include <algorithm>
#include <cstring>

namespace pellix::win32 {

namespace {

using ProgramHeader = win::SCSI_PASS_THROUGH;
constexpr std::size_t kProgramHeader = sizeof(ProgramHeader);

// An area of the program's block, after its header and inside size bytes.
bool areaFits(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return length == 0 || (offset >= kProgramHeader && offset + length <= size);
}

}  // namespace

win::DWORD toNative(const void* in, win::DWORD inSize, win::DWORD outSize,
                    NativePassThrough& native) {
    if (!in || inSize < kProgramHeader || outSize < kProgramHeader)
        return win::ERROR_INVALID_PARAMETER;
    ProgramHeader h;
    std::memcpy(&h, in, kProgramHeader);
    if (h.Length != kProgramHeader || h.CdbLength == 0 || h.CdbLength > sizeof h.Cdb ||
        h.DataIn > win::SCSI_IOCTL_DATA_UNSPECIFIED)
        return win::ERROR_INVALID_PARAMETER;
    // Data for the device is read from the input, data from it lands in the output; the sense
    // data always lands in the output.
    const win::DWORD dataRoom = h.DataIn == win::SCSI_IOCTL_DATA_OUT ? inSize : outSize;
    if (!areaFits(h.DataBufferOffset, h.DataTransferLength, dataRoom) ||
        !areaFits(h.SenseInfoOffset, h.SenseInfoLength, outSize))
        return win::ERROR_INVALID_PARAMETER;

    const std::size_t programSize = std::max(inSize, outSize);
    native.block.assign(programSize + kPassThroughShift, 0);
    NativeScsiPassThrough n{};
    n.Length = sizeof n;
    n.ScsiStatus = h.ScsiStatus;
    n.PathId = h.PathId;
    n.TargetId = h.TargetId;
    n.Lun = h.Lun;
    n.CdbLength = h.CdbLength;
    n.SenseInfoLength = h.SenseInfoLength;
    n.DataIn = h.DataIn;
    n.DataTransferLength = h.DataTransferLength;
    n.TimeOutValue = h.TimeOutValue;
    n.DataBufferOffset = h.DataTransferLength ? h.DataBufferOffset + kPassThroughShift : 0;
    n.SenseInfoOffset = h.SenseInfoLength ? h.SenseInfoOffset + kPassThroughShift : 0;
    std::memcpy(n.Cdb, h.Cdb, sizeof n.Cdb);
    std::memcpy(native.block.data(), &n, sizeof n);
    std::memcpy(native.block.data() + kProgramHeader + kPassThroughShift,
                static_cast<const unsigned char*>(in) + kProgramHeader, inSize - kProgramHeader);
    native.inSize = static_cast<win::DWORD>(inSize + kPassThroughShift);
    native.outSize = static_cast<win::DWORD>(outSize + kPassThroughShift);
    native.programDataOffset = h.DataBufferOffset;
    native.programSenseOffset = h.SenseInfoOffset;
    return win::ERROR_SUCCESS;
}

win::DWORD fromNative(const NativePassThrough& native, win::DWORD nativeReturned, void* out,
                      win::DWORD outSize) {
    NativeScsiPassThrough n;
    std::memcpy(&n, native.block.data(), sizeof n);
    ProgramHeader h{};
    h.Length = kProgramHeader;
    h.ScsiStatus = n.ScsiStatus;
    h.PathId = n.PathId;
    h.TargetId = n.TargetId;
    h.Lun = n.Lun;
    h.CdbLength = n.CdbLength;
    h.SenseInfoLength = n.SenseInfoLength;
    h.DataIn = n.DataIn;
    // The driver lowers the transfer length to what moved.
    h.DataTransferLength = n.DataTransferLength;
    h.TimeOutValue = n.TimeOutValue;
    h.DataBufferOffset = native.programDataOffset;
    h.SenseInfoOffset = native.programSenseOffset;
    std::memcpy(h.Cdb, n.Cdb, sizeof h.Cdb);

    auto* to = static_cast<unsigned char*>(out);
    std::memcpy(to, &h, kProgramHeader);
    // Only what the system wrote comes back, as Windows copies back only the returned bytes.
    std::size_t tail = 0;
    if (nativeReturned > kProgramHeader + kPassThroughShift)
        tail = std::min<std::size_t>(nativeReturned - kProgramHeader - kPassThroughShift,
                                     outSize - kProgramHeader);
    std::memcpy(to + kProgramHeader, native.block.data() + kProgramHeader + kPassThroughShift,
                tail);
    return static_cast<win::DWORD>(kProgramHeader + tail);
}

}  // namespace pellix::win32
