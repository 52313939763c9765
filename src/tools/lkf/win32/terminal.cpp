// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/tools/lkf/terminal.h"

#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>

#include "src/tools/lkf/output.h"
#include "src/platform/secure_zero.h"

#include "src/tools/lkf/win32/windows_api.h"

namespace lkf {

namespace {

// Where the interrupt cleanup finds the console; it runs on a thread of its own.
HANDLE savedInput = INVALID_HANDLE_VALUE;
HANDLE savedOutput = INVALID_HANDLE_VALUE;
DWORD savedMode = 0;

void say(const char* text) {
    DWORD wrote = 0;
    ::WriteConsoleA(savedOutput, text, static_cast<DWORD>(std::strlen(text)), &wrote, nullptr);
}

}  // namespace

bool writeText(int fd, std::string_view text) {
    HANDLE h = ::GetStdHandle(fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (h != INVALID_HANDLE_VALUE && h != nullptr && ::GetConsoleMode(h, &mode)) {
        // The console shows its own code page (the OEM one, 850 beside a cp1252 system), not
        // the ANSI one the text is in: it is given the characters themselves.
        if (text.empty()) return true;
        int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(n), L'\0');
        ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                              n);
        std::size_t done = 0;
        while (done < wide.size()) {
            DWORD wrote = 0;
            DWORD piece = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
            if (!::WriteConsoleW(h, wide.data() + done, piece, &wrote, nullptr) || wrote == 0) {
                errno = EIO;
                return false;
            }
            done += wrote;
        }
        return true;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        unsigned piece = static_cast<unsigned>(std::min<std::size_t>(text.size() - done, 1 << 20));
        int n = ::_write(fd, text.data() + done, piece);
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

void putBack() {
    ::SetConsoleMode(savedInput, savedMode);
    say("\r\n");
}

}  // namespace

// The console itself, wherever standard input comes from.
struct QuietTerminal::State {
    HANDLE input = INVALID_HANDLE_VALUE;
    HANDLE output = INVALID_HANDLE_VALUE;
    DWORD mode = 0;
};

QuietTerminal::QuietTerminal() : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.input = ::CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
    s.output = ::CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (s.input == INVALID_HANDLE_VALUE || s.output == INVALID_HANDLE_VALUE ||
        !::GetConsoleMode(s.input, &s.mode)) {
        if (s.input != INVALID_HANDLE_VALUE) ::CloseHandle(s.input);
        if (s.output != INVALID_HANDLE_VALUE) ::CloseHandle(s.output);
        s.input = s.output = INVALID_HANDLE_VALUE;
        return;
    }
    savedInput = s.input;
    savedOutput = s.output;
    savedMode = s.mode;
    setTerminalToRestore(putBack);
    ::SetConsoleMode(s.input, (s.mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) |
                                  ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
}

QuietTerminal::~QuietTerminal() {
    State& s = *state_;
    if (s.input == INVALID_HANDLE_VALUE) return;
    ::SetConsoleMode(s.input, s.mode);
    setTerminalToRestore(nullptr);
    ::CloseHandle(s.input);
    ::CloseHandle(s.output);
}

bool QuietTerminal::usable() const {
    return state_->input != INVALID_HANDLE_VALUE;
}

// The console gives UTF-16 text; the password is the bytes the ANSI code page gives it, as the
// Windows program's edit field would. A character that page cannot hold would become '?', a
// password other than the one typed, so it is refused.
bool QuietTerminal::ask(const char* prompt, Password& out, bool& tooLong) {
    State& s = *state_;
    tooLong = false;
    DWORD wrote = 0;
    ::WriteConsoleA(s.output, prompt, static_cast<DWORD>(std::strlen(prompt)), &wrote, nullptr);
    static constexpr std::size_t kLongest = Password::kCapacity + 2;
    wchar_t line[kLongest + 1] = {};
    std::size_t length = 0;
    bool ended = false, any = false;
    while (!ended) {
        wchar_t piece[256];
        DWORD got = 0;
        if (!::ReadConsoleW(s.input, piece, 256, &got, nullptr) || got == 0) break;
        any = true;
        for (DWORD i = 0; i < got && !ended; ++i) {
            if (piece[i] == L'\n') ended = true;
            else if (length < kLongest) line[length++] = piece[i];
            else tooLong = true;
        }
        pellix::secureZero(piece, sizeof piece);
    }
    say("\r\n");
    if (length > 0 && line[length - 1] == L'\r') --length;
    if (tooLong || length > Password::kCapacity) {
        tooLong = true;
        out.clear();
        pellix::secureZero(line, sizeof line);
        return false;
    }
    char bytes[2 * Password::kCapacity + 2] = {};
    BOOL lost = FALSE;
    int n = length == 0 ? 0
                        : ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, line,
                                                static_cast<int>(length), bytes, sizeof bytes,
                                                nullptr, &lost);
    pellix::secureZero(line, sizeof line);
    if (lost || (length > 0 && n == 0)) {
        pellix::secureZero(bytes, sizeof bytes);
        out.clear();
        std::fprintf(stderr, "lkf: the password holds a character that code page %u cannot hold\n",
                     ::GetACP());
        return false;
    }
    // Two bytes a character in a double-byte code page may take it past what a password holds.
    tooLong = static_cast<std::size_t>(n) > Password::kCapacity;
    if (tooLong)
        out.clear();
    else
        out.assign(bytes, static_cast<std::size_t>(n));
    pellix::secureZero(bytes, sizeof bytes);
    return any && !tooLong;
}

}  // namespace lkf
