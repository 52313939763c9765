// SPDX-License-Identifier: GPL-3.0-or-later
// boxwatch: starts a program, writes down every window it shows, answers each with a button
// named on the command line, and reports how the program ended. The Wine version runs compare
// what it writes with what a user of each Windows would see.
//
//   boxwatch [--timeout SECONDS] [--press BUTTON]... -- PROGRAM [ARGUMENTS...]
//
// Each --press answers the next window that shows, in order ("OK", "Cancel": a button's text
// without its '&'). On standard output, one line each:
//
//   version 5.1 nt                  what GetVersion tells this process (the low word, and
//                                   whether the high bit marks a Windows 9x)
//   # GetVersion 0x0A280105         the whole value, for the reader only
//   window "Info" class "#32770"    a top-level window of the program became visible
//     text "Please plug in Pellix!" its visible static texts, in the order of its controls
//     button "OK"                   its visible buttons, likewise
//     press "OK"                    the button that was clicked
//   exit 0                          the program ended, with this exit code
//
// Exit status: 0 when the program ended by itself before the timeout (whatever its own exit code);
// 2 when it could not be started or the arguments are wrong; 3 when boxwatch had to end it: a
// window came with no answer left, the answer's button was missing, or the time ran out.
//
// The program carries the tested program's manifest, so Windows tells it the same version
// (without a manifest, Windows 8.1 and later say 6.2).
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/win32/command_line.h"

namespace {

using pellix::test::appendQuoted;

constexpr DWORD kPollMs = 50;

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

std::wstring wide(const char* text) {
    int size = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), size);
    out.resize(out.size() - 1);
    return out;
}

std::wstring windowText(HWND hwnd) {
    wchar_t buffer[1024];
    int n = GetWindowTextW(hwnd, buffer, static_cast<int>(std::size(buffer)));
    return std::wstring(buffer, static_cast<std::size_t>(n > 0 ? n : 0));
}

std::wstring className(HWND hwnd) {
    wchar_t buffer[256];
    int n = GetClassNameW(hwnd, buffer, static_cast<int>(std::size(buffer)));
    return std::wstring(buffer, static_cast<std::size_t>(n > 0 ? n : 0));
}

// A button's text as the user reads it: without the '&' that marks its access key.
std::wstring withoutAccessKey(const std::wstring& text) {
    std::wstring out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

// Quoted for the transcript, with quotes, backslashes and line breaks escaped so that one
// control is one line.
std::string quoted(const std::wstring& text) {
    std::string out = "\"";
    for (char c : utf8(text)) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

void line(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

struct Control {
    HWND hwnd;
    std::wstring cls;
    std::wstring text;
};

BOOL CALLBACK collectControl(HWND hwnd, LPARAM param) {
    auto* controls = reinterpret_cast<std::vector<Control>*>(param);
    if (IsWindowVisible(hwnd)) controls->push_back({hwnd, className(hwnd), windowText(hwnd)});
    return TRUE;
}

struct TopLevelSearch {
    DWORD pid;
    std::vector<HWND> found;
};

BOOL CALLBACK collectTopLevel(HWND hwnd, LPARAM param) {
    auto* search = reinterpret_cast<TopLevelSearch*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == search->pid && IsWindowVisible(hwnd)) search->found.push_back(hwnd);
    return TRUE;
}

bool isButton(const Control& c) { return _wcsicmp(c.cls.c_str(), L"Button") == 0; }
bool isStatic(const Control& c) { return _wcsicmp(c.cls.c_str(), L"Static") == 0; }

// Writes the window down; returns its visible controls.
std::vector<Control> describe(HWND hwnd) {
    line("window " + quoted(windowText(hwnd)) + " class " + quoted(className(hwnd)));
    std::vector<Control> controls;
    EnumChildWindows(hwnd, collectControl, reinterpret_cast<LPARAM>(&controls));
    for (const Control& c : controls)
        if (isStatic(c) && !c.text.empty()) line("  text " + quoted(c.text));
    for (const Control& c : controls)
        if (isButton(c)) line("  button " + quoted(withoutAccessKey(c.text)));
    return controls;
}

// Clicks the named button the way the dialog's own button does: the dialog gets the button's
// WM_COMMAND with BN_CLICKED. Posted, so the program's modal loop takes it in its own time.
bool press(HWND window, const std::vector<Control>& controls, const std::wstring& name) {
    for (const Control& c : controls) {
        if (!isButton(c) || _wcsicmp(withoutAccessKey(c.text).c_str(), name.c_str()) != 0) continue;
        int id = GetDlgCtrlID(c.hwnd);
        line("  press " + quoted(name));
        return PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                            reinterpret_cast<LPARAM>(c.hwnd)) != 0;
    }
    line("  no button " + quoted(name));
    return false;
}

int usage() {
    std::fputs("usage: boxwatch [--timeout SECONDS] [--press BUTTON]... -- PROGRAM [ARGUMENTS...]\n",
               stderr);
    return 2;
}

int endIt(HANDLE process, const char* why) {
    line(std::string("ended by boxwatch: ") + why);
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 5000);
    return 3;
}

bool contains(const std::vector<HWND>& list, HWND hwnd) {
    for (HWND h : list)
        if (h == hwnd) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    DWORD timeoutMs = 60000;
    std::vector<std::wstring> presses;
    int i = 1;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
        if (i + 1 >= argc) return usage();
        if (std::strcmp(argv[i], "--timeout") == 0) {
            char* end = nullptr;
            unsigned long seconds = std::strtoul(argv[++i], &end, 10);
            if (*end != '\0' || seconds == 0 || seconds > 3600) return usage();
            timeoutMs = static_cast<DWORD>(seconds * 1000);
        } else if (std::strcmp(argv[i], "--press") == 0) {
            presses.push_back(wide(argv[++i]));
        } else {
            return usage();
        }
    }
    if (i >= argc) return usage();

    const DWORD version = GetVersion();
    char text[64];
    std::snprintf(text, sizeof text, "version %lu.%lu %s", version & 0xFFUL, (version >> 8) & 0xFFUL,
                  (version & 0x80000000UL) ? "9x" : "nt");
    line(text);
    std::snprintf(text, sizeof text, "# GetVersion 0x%08lX", static_cast<unsigned long>(version));
    line(text);

    std::wstring commandLine;
    for (int a = i; a < argc; ++a) {
        if (a > i) commandLine += L' ';
        appendQuoted(commandLine, wide(argv[a]));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        std::snprintf(text, sizeof text, "cannot start the program: error %lu",
                      static_cast<unsigned long>(GetLastError()));
        line(text);
        return 2;
    }
    CloseHandle(info.hThread);

    const DWORD start = GetTickCount();
    std::size_t answered = 0;
    std::vector<HWND> seen;  // visible windows already written down
    for (;;) {
        if (WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(info.hProcess, &code);
            line("exit " + std::to_string(code));
            CloseHandle(info.hProcess);
            return 0;
        }
        if (GetTickCount() - start >= timeoutMs) return endIt(info.hProcess, "timeout");

        TopLevelSearch search{info.dwProcessId, {}};
        EnumWindows(collectTopLevel, reinterpret_cast<LPARAM>(&search));
        // A window that went away is forgotten, so that a handle the system gives again to the
        // next window counts as new.
        std::vector<HWND> still;
        for (HWND h : seen)
            if (contains(search.found, h)) still.push_back(h);
        seen.swap(still);
        for (HWND hwnd : search.found) {
            if (contains(seen, hwnd)) continue;
            seen.push_back(hwnd);
            std::vector<Control> controls = describe(hwnd);
            if (answered == presses.size()) return endIt(info.hProcess, "no answer left");
            if (!press(hwnd, controls, presses[answered++]))
                return endIt(info.hProcess, "the answer could not be given");
        }
        Sleep(kPollMs);
    }
}
