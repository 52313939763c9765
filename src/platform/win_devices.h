// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The device interfaces the program talks to, in the layouts their publishers document: the
// Windows SCSI pass-through request, the request blocks of ASPI for Win32 (WNASPI32), and the
// request record of the Pellix port driver of Windows 98. The program builds these blocks and the
// hosts (the simulated PC, later real drives) take them apart, so both sides share one definition.
//
// The program is a 32-bit Windows program: where a layout holds a pointer-sized field that the
// documents give as 32 bits, it is kept at 32 bits; where the block carries a real address that
// the other side follows (ASPI), the field is a native pointer, so the offsets before it are fixed
// and those after it grow on a 64-bit build.

#include <cstddef>
#include <cstdint>

#include "src/platform/win_types.h"

namespace win {

// ---- SCSI pass-through (IOCTL_SCSI_PASS_THROUGH, ntddscsi)

inline constexpr DWORD IOCTL_SCSI_PASS_THROUGH = 0x0004D004;
inline constexpr BYTE SCSI_IOCTL_DATA_OUT = 0;
inline constexpr BYTE SCSI_IOCTL_DATA_IN = 1;
inline constexpr BYTE SCSI_IOCTL_DATA_UNSPECIFIED = 2;

struct SCSI_PASS_THROUGH {
    WORD Length;  // of this header: 44
    BYTE ScsiStatus;
    BYTE PathId;
    BYTE TargetId;
    BYTE Lun;
    BYTE CdbLength;
    BYTE SenseInfoLength;
    BYTE DataIn;
    DWORD DataTransferLength;
    DWORD TimeOutValue;      // seconds
    DWORD DataBufferOffset;  // ULONG_PTR on Windows: 32 bits for a 32-bit program
    DWORD SenseInfoOffset;
    BYTE Cdb[16];
};
static_assert(sizeof(SCSI_PASS_THROUGH) == 44);
static_assert(offsetof(SCSI_PASS_THROUGH, ScsiStatus) == 2);
static_assert(offsetof(SCSI_PASS_THROUGH, TargetId) == 4);
static_assert(offsetof(SCSI_PASS_THROUGH, CdbLength) == 6);
static_assert(offsetof(SCSI_PASS_THROUGH, DataIn) == 8);
static_assert(offsetof(SCSI_PASS_THROUGH, DataTransferLength) == 12);
static_assert(offsetof(SCSI_PASS_THROUGH, TimeOutValue) == 16);
static_assert(offsetof(SCSI_PASS_THROUGH, DataBufferOffset) == 20);
static_assert(offsetof(SCSI_PASS_THROUGH, SenseInfoOffset) == 24);
static_assert(offsetof(SCSI_PASS_THROUGH, Cdb) == 28);

// SCSI status bytes.
inline constexpr BYTE SCSISTAT_GOOD = 0x00;
inline constexpr BYTE SCSISTAT_CHECK_CONDITION = 0x02;

// ---- ASPI for Win32 (WNASPI32)

inline constexpr BYTE SC_HA_INQUIRY = 0x00;
inline constexpr BYTE SC_GET_DEV_TYPE = 0x01;
inline constexpr BYTE SC_EXEC_SCSI_CMD = 0x02;
inline constexpr BYTE SC_ABORT_SRB = 0x03;
inline constexpr BYTE SC_RESET_DEV = 0x04;

inline constexpr BYTE SRB_POSTING = 0x01;
inline constexpr BYTE SRB_ENABLE_RESIDUAL_COUNT = 0x04;
inline constexpr BYTE SRB_DIR_IN = 0x08;
inline constexpr BYTE SRB_DIR_OUT = 0x10;
inline constexpr BYTE SRB_EVENT_NOTIFY = 0x40;

inline constexpr BYTE SS_PENDING = 0x00;
inline constexpr BYTE SS_COMP = 0x01;
inline constexpr BYTE SS_ABORTED = 0x02;
inline constexpr BYTE SS_ABORT_FAIL = 0x03;
inline constexpr BYTE SS_ERR = 0x04;
inline constexpr BYTE SS_INVALID_CMD = 0x80;
inline constexpr BYTE SS_INVALID_HA = 0x81;
inline constexpr BYTE SS_NO_DEVICE = 0x82;
inline constexpr BYTE SS_INVALID_SRB = 0xE0;
inline constexpr BYTE SS_NO_ASPI = 0xE3;
inline constexpr BYTE SS_FAILED_INIT = 0xE4;
inline constexpr BYTE SS_ASPI_IS_BUSY = 0xE5;
inline constexpr BYTE SS_NO_ADAPTERS = 0xE8;

inline constexpr BYTE HASTAT_OK = 0x00;
inline constexpr BYTE HASTAT_SEL_TO = 0x11;

inline constexpr BYTE SENSE_LEN = 14;

// The post routine ASPI calls with the address of the completed request block.
using ASPI_POSTPROC = void (*)(void* srb);
using GETASPI32SUPPORTINFO = DWORD (*)();
using SENDASPI32COMMAND = DWORD (*)(void* srb);

#pragma pack(push, 1)

struct SRB_Header {
    BYTE SRB_Cmd;
    BYTE SRB_Status;
    BYTE SRB_HaId;
    BYTE SRB_Flags;
    DWORD SRB_Hdr_Rsvd;
};

struct SRB_HAInquiry {
    BYTE SRB_Cmd;
    BYTE SRB_Status;
    BYTE SRB_HaId;
    BYTE SRB_Flags;
    DWORD SRB_Hdr_Rsvd;
    BYTE HA_Count;
    BYTE HA_SCSI_ID;
    BYTE HA_ManagerId[16];
    BYTE HA_Identifier[16];
    BYTE HA_Unique[16];
    WORD HA_Rsvd1;
};

struct SRB_ExecSCSICmd {
    BYTE SRB_Cmd;
    BYTE SRB_Status;
    BYTE SRB_HaId;
    BYTE SRB_Flags;
    DWORD SRB_Hdr_Rsvd;
    BYTE SRB_Target;
    BYTE SRB_Lun;
    WORD SRB_Rsvd1;
    DWORD SRB_BufLen;
    BYTE* SRB_BufPointer;
    BYTE SRB_SenseLen;
    BYTE SRB_CDBLen;
    BYTE SRB_HaStat;
    BYTE SRB_TargStat;
    ASPI_POSTPROC SRB_PostProc;
    void* SRB_Rsvd2;
    BYTE SRB_Rsvd3[16];
    BYTE CDBByte[16];
    BYTE SenseArea[SENSE_LEN + 2];
};

struct SRB_Abort {
    BYTE SRB_Cmd;
    BYTE SRB_Status;
    BYTE SRB_HaId;
    BYTE SRB_Flags;
    DWORD SRB_Hdr_Rsvd;
    void* SRB_ToAbort;
};

#pragma pack(pop)

static_assert(sizeof(SRB_Header) == 8);
static_assert(sizeof(SRB_HAInquiry) == 60);
static_assert(offsetof(SRB_HAInquiry, HA_Count) == 8);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_Target) == 8);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_Lun) == 9);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_BufLen) == 12);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_BufPointer) == 16);
static_assert(offsetof(SRB_Abort, SRB_ToAbort) == 8);
// The program hands ASPI 256-byte blocks; the request must fit.
static_assert(sizeof(SRB_ExecSCSICmd) <= 256 && sizeof(SRB_Abort) <= 256);
static_assert(sizeof(void*) != 4 ||
              (sizeof(SRB_ExecSCSICmd) == 80 && offsetof(SRB_ExecSCSICmd, SRB_PostProc) == 24 &&
               offsetof(SRB_ExecSCSICmd, CDBByte) == 48 && sizeof(SRB_Abort) == 12));

}  // namespace win

namespace pellix::portdriver {

// The Pellix port driver of Windows 98, opened as "\\.\TVQMXPRT".
inline constexpr char kDeviceName[] = "TVQMXPRT";
inline constexpr win::DWORD kControlCode = 65;
// The driver's request code for reading the device information block (second field of the
// request record).
inline constexpr std::uint32_t kReadInfoBlock = 0x00000605;
inline constexpr std::size_t kBlockSize = 512;

// The 16-byte request record, all fields little-endian 32-bit numbers.
inline constexpr std::size_t kRecordSize = 16;
inline constexpr std::size_t kRecordVersionOffset = 0;  // always 1
inline constexpr std::size_t kRecordCodeOffset = 4;
inline constexpr std::size_t kRecordBlocksOffset = 8;   // low 16 bits: number of blocks
inline constexpr std::size_t kRecordBufferOffset = 12;  // the output buffer's address; a 32-bit
                                                        // program's whole address, the low 32
                                                        // bits of it on a 64-bit build

}  // namespace pellix::portdriver
