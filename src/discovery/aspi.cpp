// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/discovery/aspi.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "src/startup/appstate.h"
#include "src/discovery/device_info.h"
#include "src/platform/windows_calls.h"
#include "src/platform/win_devices.h"

namespace pellix {

namespace {

constexpr char kKeyPrefix[] =
    "Enum\\SCSI\\VORNATE_PELLIX__________1\\USBSTOR&DISK&VEN_VORNATE&PROD_PELLIX&REV_1.06&";
constexpr char kLetterValue[] = "CurrentDriveLetterAssignment";

constexpr std::size_t kRequestBlockSize = 256;
constexpr win::DWORD kInquiryLength = 40;
constexpr win::DWORD kVendorLength = 528;
constexpr std::size_t kVendorReplyLength = 512;

constexpr win::BYTE kInquiryCdb[6] = {0x12, 0x00, 0x00, 0x00, 0x28, 0x00};
constexpr win::BYTE kVendorCdb[12] = {0x06, 0x05, 0x00, 0x00, 0x00, 0x00,
                                      0x00, 0x00, 0x01, 0x00, 0x00, 0x00};

// Between the post routines and the polling thread. A post routine writes results only for the
// request being waited for; the poller ends each wait under the same lock, so that after it no
// post routine writes anything but its own release. A request named by an abort in progress is
// kept alive for the abort: its post routine then leaves the release to the abort's sender.
struct HandOver {
    std::mutex mutex;
    void* awaited = nullptr;
    void* heldForAbort = nullptr;
    bool heldPosted = false;
};

HandOver& handOver() {
    static HandOver h;
    return h;
}

win::SENDASPI32COMMAND sendCommand() {
    return reinterpret_cast<win::SENDASPI32COMMAND>(SendASPI32Command);
}

win::GETASPI32SUPPORTINFO supportInfo() {
    return reinterpret_cast<win::GETASPI32SUPPORTINFO>(GetASPI32SupportInfo);
}

win::SRB_ExecSCSICmd* newRequest(std::uint8_t adapter, std::uint8_t target, win::DWORD length,
                                 const win::BYTE* cdb, win::BYTE cdbLength,
                                 win::ASPI_POSTPROC post) {
    void* block = std::calloc(1, kRequestBlockSize);
    void* data = std::calloc(1, length);
    if (!block || !data) {
        std::free(block);
        std::free(data);
        return nullptr;
    }
    auto* srb = static_cast<win::SRB_ExecSCSICmd*>(block);
    srb->SRB_Cmd = win::SC_EXEC_SCSI_CMD;
    srb->SRB_HaId = adapter;
    srb->SRB_Flags = win::SRB_DIR_IN | win::SRB_POSTING;
    srb->SRB_Target = target;
    srb->SRB_Lun = 0;
    srb->SRB_BufLen = length;
    srb->SRB_BufPointer = static_cast<win::BYTE*>(data);
    srb->SRB_SenseLen = win::SENSE_LEN;
    srb->SRB_CDBLen = cdbLength;
    srb->SRB_PostProc = post;
    std::memcpy(srb->CDBByte, cdb, cdbLength);
    return srb;
}

void releaseRequest(void* request) {
    auto* srb = static_cast<win::SRB_ExecSCSICmd*>(request);
    std::free(srb->SRB_BufPointer);
    std::free(srb);
}

void send(win::SRB_ExecSCSICmd* srb) {
    {
        // Before the call: a layer may post before SendASPI32Command returns.
        std::lock_guard lock(handOver().mutex);
        handOver().awaited = srb;
    }
    // The return value is not needed: the post routine reports the outcome.
    sendCommand()(srb);
}

// A request that could not be made counts as one that failed at once.
void failAtOnce() {
    commandFailed = 1;
    commandDone = 1;
}

void waitForCommand(int polls) {
    for (int i = 0; !commandDone && i < polls; ++i) win::Sleep(kPollMilliseconds);
}

// Ends the wait for the awaited request; from here on its post routine writes nothing. Returns
// the request when its post routine has not run, so that it is still the layer's; with
// holdForAbort its post routine will then leave its release to the caller.
void* endWait(bool holdForAbort) {
    auto& h = handOver();
    std::lock_guard lock(h.mutex);
    void* outstanding = commandDone ? nullptr : h.awaited;
    h.awaited = nullptr;
    if (outstanding && holdForAbort) {
        h.heldForAbort = outstanding;
        h.heldPosted = false;
    }
    return outstanding;
}

// Aborts a request still held by endWait(true) and releases it if its post routine ran
// meanwhile. If it did not, the post routine that ends it (as aborted) releases it.
void abortRequest(void* request, std::uint8_t adapter) {
    if (auto* abort = static_cast<win::SRB_Abort*>(std::calloc(1, kRequestBlockSize))) {
        abort->SRB_Cmd = win::SC_ABORT_SRB;
        abort->SRB_HaId = adapter;
        abort->SRB_Flags = 0;
        abort->SRB_ToAbort = request;
        // An abort is carried out before SendASPI32Command returns, so its block can go.
        sendCommand()(abort);
        std::free(abort);
    }
    bool posted;
    {
        auto& h = handOver();
        std::lock_guard lock(h.mutex);
        posted = h.heldPosted;
        h.heldForAbort = nullptr;
        h.heldPosted = false;
    }
    if (posted) releaseRequest(request);
}

template <typename Write>
void finishPost(void* request, Write writeResults) {
    bool keep;
    {
        auto& h = handOver();
        std::lock_guard lock(h.mutex);
        if (request == h.awaited) writeResults(*static_cast<win::SRB_ExecSCSICmd*>(request));
        keep = request == h.heldForAbort;
        if (keep) h.heldPosted = true;
    }
    if (!keep) releaseRequest(request);
}

}  // namespace

bool isAspiError(std::uint8_t result) {
    bool letter = (result >= 'A' && result <= 'Z') || (result >= 'a' && result <= 'z');
    return result != 0 && !letter;
}

std::string aspiKey() {
    return std::string(kKeyPrefix) + deviceSerial + "&000";
}

void inquiryPost(void* request) {
    finishPost(request, [](win::SRB_ExecSCSICmd& srb) {
        // Any status but these two leaves the zero-filled reply, which fails the identity test.
        if (srb.SRB_Status == win::SS_COMP)
            std::memcpy(replyBuffer, srb.SRB_BufPointer, kInquiryReplyLength);
        else if (srb.SRB_Status == win::SS_PENDING)
            inquiryPending = 1;
        commandDone = 1;
    });
}

void vendorPost(void* request) {
    finishPost(request, [](win::SRB_ExecSCSICmd& srb) {
        if (srb.SRB_Status != win::SS_COMP) {
            commandFailed = 1;
        } else {
            std::memcpy(replyBuffer, srb.SRB_BufPointer, kVendorReplyLength);
            deviceAccepted = DeviceInfoBlock::from(replyBuffer).versionAbove11018() ? 1 : 0;
        }
        commandDone = 1;
    });
}

void aspiInquiry(std::uint8_t adapter, std::uint8_t target) {
    inquiryPending = 0;
    auto* srb =
        newRequest(adapter, target, kInquiryLength, kInquiryCdb, sizeof kInquiryCdb, &inquiryPost);
    if (!srb) return failAtOnce();
    send(srb);
    waitForCommand(kInquiryPolls);
    // A post routine that saw SS_PENDING has released its request already; naming it in an
    // abort would hand the layer a freed block. Only a request whose wait ran out is still the
    // layer's, and that one is aborted.
    if (void* outstanding = endWait(true)) abortRequest(outstanding, adapter);
}

void aspiVendorCommand(std::uint8_t adapter, std::uint8_t target) {
    auto* srb =
        newRequest(adapter, target, kVendorLength, kVendorCdb, sizeof kVendorCdb, &vendorPost);
    if (!srb) return failAtOnce();
    send(srb);
}

std::uint8_t discoverByAspi() {
    if (!GetASPI32SupportInfo || !SendASPI32Command) {
        win::HMODULE library = win::LoadLibraryA("WNASPI32");
        if (!library) return kAspiNoLibrary;
        win::FARPROC info = win::GetProcAddress(library, "GetASPI32SupportInfo");
        win::FARPROC command = win::GetProcAddress(library, "SendASPI32Command");
        if (!info || !command) {
            win::FreeLibrary(library);
            return kAspiNoEntryPoint;
        }
        // The library stays loaded for the rest of the run.
        GetASPI32SupportInfo = reinterpret_cast<void*>(info);
        SendASPI32Command = reinterpret_cast<void*>(command);
    }

    // Answered before SendASPI32Command returns, so the block may live on the stack.
    win::SRB_HAInquiry adapters{};
    adapters.SRB_Cmd = win::SC_HA_INQUIRY;
    adapters.SRB_HaId = 0;
    sendCommand()(&adapters);
    if (adapters.SRB_Status != win::SS_COMP) return adapters.SRB_Status;
    win::DWORD support = supportInfo()();
    if (adapters.HA_Count == 0 || ((support >> 8) & 0xFF) != win::SS_COMP) return kAspiNotReady;

    commandDone = 0;
    commandFailed = 0;
    deviceAccepted = 0;
    for (std::uint8_t adapter = 0; adapter < adapters.HA_Count; ++adapter) {
        std::memset(replyBuffer, 0, kInquiryReplyLength);
        commandDone = 0;
        commandFailed = 0;
        // The INQUIRY's whole wait, kInquiryPolls polls, runs inside aspiInquiry.
        aspiInquiry(adapter, 0);
        if (commandFailed) continue;
        if (replyBuffer[8] == 0 && replyBuffer[16] == 0) continue;  // no identification came
        if (!isPellixInquiry(replyBuffer)) continue;

        commandFailed = 0;
        commandDone = 0;
        aspiVendorCommand(adapter, 0);
        waitForCommand(kVendorCommandPolls);
        endWait(false);
        if (commandFailed) continue;
        copySerial();
        if (!deviceAccepted) continue;  // device version 1.10.18 or lower, or no reply in time

        std::string key = aspiKey();
        win::HKEY handle = 0;
        if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, key.c_str(), 0, win::KEY_ALL_ACCESS,
                               &handle) != win::ERROR_SUCCESS)
            return 0;
        win::DWORD size = sizeof driveLetterArea;
        win::RegQueryValueExA(handle, kLetterValue, nullptr, nullptr,
                              reinterpret_cast<win::BYTE*>(&driveLetterArea), &size);
        win::RegCloseKey(handle);
        return static_cast<std::uint8_t>(driveLetter);
    }
    return 0;
}

}  // namespace pellix
