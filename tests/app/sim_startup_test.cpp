// SPDX-License-Identifier: GPL-3.0-or-later
// pellixlock-sim.exe started as from Explorer, with no one reading its standard error: what keeps
// it from starting is said in the system's message box, which the user closes, and the program
// ends with the exit code a script would see.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_pc.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

namespace fs = std::filesystem;

struct Found {
    DWORD process;
    HWND box = nullptr;
};

// The visible dialog-class window of the process: the message box.
HWND boxOf(DWORD process) {
    Found f{process};
    ::EnumWindows(
        [](HWND h, LPARAM p) CALLBACK -> BOOL {
            auto* found = reinterpret_cast<Found*>(p);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(h, &owner);
            wchar_t cls[16] = {};
            ::GetClassNameW(h, cls, 16);
            if (owner != found->process || !::IsWindowVisible(h) || lstrcmpW(cls, L"#32770") != 0)
                return TRUE;
            found->box = h;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&f));
    return f.box;
}

std::string narrow(const std::wstring& w) {
    int n = ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0,
                                  nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), out.data(), n,
                          nullptr, nullptr);
    return out;
}

std::string textOf(HWND h) {
    wchar_t text[1024] = {};
    ::GetWindowTextW(h, text, 1024);
    return narrow(text);
}

struct Box {
    std::string caption, text;
    bool errorIcon = false;
};

// Whether the icon drawn in the control is mostly red, as the system's error icon is (the
// information and warning icons are blue and yellow). The icon's handle belongs to the other
// process, so the screen is looked at.
bool looksLikeTheErrorIcon(HWND icon) {
    RECT r{};
    ::GetWindowRect(icon, &r);
    HDC screen = ::GetDC(nullptr);
    int red = 0, all = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            COLORREF c = ::GetPixel(screen, x, y);
            if (c == CLR_INVALID) continue;
            ++all;
            red += GetRValue(c) > 150 && GetGValue(c) < 100 && GetBValue(c) < 100;
        }
    ::ReleaseDC(nullptr, screen);
    return all > 0 && red * 5 > all;
}

// The caption, the message (the box's longest static text) and whether its icon is the system's
// error icon.
Box readBox(HWND box) {
    Box b;
    b.caption = textOf(box);
    ::RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (HWND c = ::GetWindow(box, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
        wchar_t cls[16] = {};
        ::GetClassNameW(c, cls, 16);
        if (lstrcmpiW(cls, L"Static") != 0) continue;
        if ((::GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
            b.errorIcon = b.errorIcon || looksLikeTheErrorIcon(c);
        else if (std::string t = textOf(c); t.size() > b.text.size())
            b.text = t;
    }
    return b;
}

class SimStartup : public ::testing::Test {
  protected:
    // Starts the program as Explorer would, with nothing for its standard streams; the box it
    // shows, read and then closed with OK; its exit code.
    DWORD start(const std::string& args, Box& shown) {
        std::string line = "\"" + fs::absolute(PELLIX_SIM).string() + "\" " + args;
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              folder_.path().string().c_str(), &si, &pi)) {
            ADD_FAILURE() << "cannot start " << PELLIX_SIM;
            return 0xFFFFFFFF;
        }
        HWND box = nullptr;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!box && std::chrono::steady_clock::now() < until &&
               ::WaitForSingleObject(pi.hProcess, 100) == WAIT_TIMEOUT)
            box = boxOf(pi.dwProcessId);
        if (box) {
            shown = readBox(box);
            ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        } else {
            ADD_FAILURE() << "no box from " << line;
        }
        if (::WaitForSingleObject(pi.hProcess, 30000) != WAIT_OBJECT_0)
            ::TerminateProcess(pi.hProcess, 0xFFFFFFFF);
        DWORD code = 0xFFFFFFFF;
        ::GetExitCodeProcess(pi.hProcess, &code);
        ::CloseHandle(pi.hProcess);
        ::CloseHandle(pi.hThread);
        return code;
    }
    pellix::test::TempFolder folder_{"sim-startup"};
};

TEST_F(SimStartup, APcDescriptionThatCannotBeUsedIsSaidInAnErrorBox) {
    pellix::test::writeHostFile(folder_.path() / "broken.json", "{ \"windows\": ");
    pellix::test::writeHostFile(folder_.path() / "odd.json",
                                "{ \"windows\": \"5.1\", \"drives\": { \"EF\": {} } }");
    struct Case {
        std::string args;
        std::string says;  // part of the box's text
    };
    const Case cases[] = {
        {"missing.json", "missing.json"},
        {"broken.json", "not valid JSON"},
        {"odd.json", "Drive \"EF\" is not a single letter"},
        {"a.json b.json", "Usage: pellixlock-sim [PC.json]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Box box;
        DWORD code = start(c.args, box);
        EXPECT_EQ(code, 2u);
        EXPECT_EQ(box.caption, "PellixLock");
        EXPECT_NE(box.text.find(c.says), std::string::npos) << box.text;
        EXPECT_EQ(box.text.find("pellixlock-sim: "), std::string::npos) << box.text;
        EXPECT_TRUE(box.errorIcon) << "the box shows the system's error icon";
    }
}

// The end of the session while the program waits in a box before its first form: the box is the
// only window there is, and the program still leaves through its own way out, with its code 0.
// As Windows does at a log-off, each top-level window of the process is asked and then told.
void endSession(DWORD process) {
    struct Windows {
        DWORD process;
        std::vector<HWND> found;
    } w{process, {}};
    ::EnumWindows(
        [](HWND h, LPARAM p) CALLBACK -> BOOL {
            auto* all = reinterpret_cast<Windows*>(p);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(h, &owner);
            if (owner == all->process) all->found.push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&w));
    DWORD_PTR answer = 0;
    for (HWND h : w.found)
        ::SendMessageTimeoutW(h, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000,
                              &answer);
    for (HWND h : w.found)
        ::SendMessageTimeoutW(h, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000,
                              &answer);
}

TEST_F(SimStartup, TheSessionsEndWhileABoxIsUpEndsTheProgram) {
    // No Pellix drive: the first copy asks for it (the system's box) and holds the instance
    // mutex; a second copy says that the first runs (the program's own box).
    pellix::test::writeHostFile(folder_.path() / "pc.json", R"({"windows": "5.1", "drives": {
        "C": {"folder": "c"}, "E": {"folder": "e"}}})");
    std::filesystem::create_directories(folder_.path() / "c");
    std::filesystem::create_directories(folder_.path() / "e");
    std::string line = "\"" + fs::absolute(PELLIX_SIM).string() + "\" pc.json";
    struct Copy {
        const char* what;
        const char* caption;
        PROCESS_INFORMATION pi{};
    } copies[] = {{"the first copy", "Info"}, {"the second copy", "PellixLock"}};
    for (Copy& c : copies) {
        STARTUPINFOA si{};
        si.cb = sizeof si;
        ASSERT_TRUE(::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                     folder_.path().string().c_str(), &si, &c.pi));
        HWND box = nullptr;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!box && std::chrono::steady_clock::now() < until &&
               ::WaitForSingleObject(c.pi.hProcess, 100) == WAIT_TIMEOUT)
            box = boxOf(c.pi.dwProcessId);
        ASSERT_TRUE(box) << c.what << " showed no box";
        EXPECT_EQ(textOf(box), c.caption) << c.what;
    }
    // The second first: it ends while the first still holds the mutex.
    for (Copy* c : {&copies[1], &copies[0]}) {
        Copy& copy = *c;
        endSession(copy.pi.dwProcessId);
        // A bound, not a measure: without a way out it would wait for ever.
        const bool ended = ::WaitForSingleObject(copy.pi.hProcess, 10000) == WAIT_OBJECT_0;
        if (!ended) ::TerminateProcess(copy.pi.hProcess, 0xFFFFFFFF);
        DWORD code = 0xFFFFFFFF;
        ::GetExitCodeProcess(copy.pi.hProcess, &code);
        EXPECT_TRUE(ended) << copy.what << " still runs with its box open";
        EXPECT_EQ(code, 0u) << copy.what;
        ::CloseHandle(copy.pi.hProcess);
        ::CloseHandle(copy.pi.hThread);
    }
}

// The same for the other boxes before the file window: the card question of the front dialog
// (the program's own box, its front dialog not yet shown) and the notice that Windows refused
// the drive (the system's box).
TEST_F(SimStartup, TheSessionsEndAtTheOtherBoxesBeforeTheFileWindowEndsTheProgram) {
    struct Case {
        const char* what;
        const char* pc;
        const char* caption;
    } cases[] = {
        {"the card question", R"({"windows": "4.0", "drives": {"C": {"folder": "c"}}})", "Error"},
        {"the rights notice",
         R"({"windows": "5.1", "drives": {"C": {"folder": "c"}, "E": {"folder": "e",
             "type": "removable", "device": {"serial": "0123456789AB", "refuseOpens": 1000000,
             "refusal": "accessDenied"}}}})",
         "PellixLock"},
    };
    std::filesystem::create_directories(folder_.path() / "c");
    std::filesystem::create_directories(folder_.path() / "e");
    std::string line = "\"" + fs::absolute(PELLIX_SIM).string() + "\" pc.json";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pellix::test::writeHostFile(folder_.path() / "pc.json", c.pc);
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                     folder_.path().string().c_str(), &si, &pi));
        HWND box = nullptr;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!box && std::chrono::steady_clock::now() < until &&
               ::WaitForSingleObject(pi.hProcess, 100) == WAIT_TIMEOUT)
            box = boxOf(pi.dwProcessId);
        EXPECT_TRUE(box) << "no box";
        if (box) {
            EXPECT_EQ(textOf(box), c.caption);
            endSession(pi.dwProcessId);
        }
        const bool ended = ::WaitForSingleObject(pi.hProcess, 10000) == WAIT_OBJECT_0;
        if (!ended) ::TerminateProcess(pi.hProcess, 0xFFFFFFFF);
        DWORD code = 0xFFFFFFFF;
        ::GetExitCodeProcess(pi.hProcess, &code);
        EXPECT_TRUE(ended) << "still runs with its box open";
        EXPECT_EQ(code, 0u);
        ::CloseHandle(pi.hProcess);
        ::CloseHandle(pi.hThread);
    }
}

}  // namespace
