// SPDX-License-Identifier: GPL-3.0-or-later
// What the static run-time libraries would import from a newer Windows than the programs run on.
// Linked into every Windows executable as an object of its own, ahead of the libraries: the
// import pointers defined here are then taken for the system's, and the linker never brings in
// the import of kernel32 that Windows XP lacks.

#include <atomic>
#include <cstdint>

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

using TickCount64 = ULONGLONG(WINAPI*)();

// The 32-bit count of milliseconds since start-up wraps after 49.7 days. The high half counts
// the wraps seen: every call compares the count with the last one taken and adds a wrap when it
// went down. A wrap is seen as long as some call comes within 49.7 days of the last, which the
// threads library's waits (its only caller) do with room to spare.
ULONGLONG countedTicks() {
    static std::atomic<std::uint64_t> last{0};
    std::uint64_t seen = last.load(std::memory_order_relaxed);
    for (;;) {
        std::uint32_t low = ::GetTickCount();
        std::uint64_t high = seen >> 32;
        if (low < static_cast<std::uint32_t>(seen)) ++high;
        std::uint64_t now = (high << 32) | low;
        // Another thread may have counted meanwhile: then its count is read and the tick taken
        // again, so that the result never goes back.
        if (last.compare_exchange_weak(seen, now, std::memory_order_relaxed)) return now;
    }
}

ULONGLONG WINAPI tickCount64() {
    // Vista and later have the system's own, which counts from start-up without a gap.
    static const TickCount64 system = reinterpret_cast<TickCount64>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetTickCount64")));
    return system ? system() : countedTicks();
}

}  // namespace

// The threads library calls GetTickCount64 through this pointer. The assembler names are those of
// kernel32's import library: i686 decorates a stdcall name with an underscore and the size of its
// arguments.
#if defined(__i386__)
#define PELLIX_IMPORT_NAME(name, arguments) "__imp__" #name "@" #arguments
#else
#define PELLIX_IMPORT_NAME(name, arguments) "__imp_" #name
#endif

extern "C" {
extern TickCount64 const pellixImportGetTickCount64 __asm__(PELLIX_IMPORT_NAME(GetTickCount64, 0));
TickCount64 const pellixImportGetTickCount64 = &tickCount64;
}
