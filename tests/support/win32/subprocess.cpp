// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/subprocess.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>

#include "tests/support/win32/command_line.h"

namespace pellix::test {

namespace {

// The UTF-8 text in UTF-16, through the path type, which knows both.
std::wstring wide(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).wstring();
}

}  // namespace

struct Process::Impl {
    HANDLE process = nullptr;
    std::optional<int> exitCode;
};

Process::Process(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& output)
    : impl_(std::make_unique<Impl>()) {
    // The program's own name takes no escapes: quoted as it is.
    std::wstring line = L"\"" + program.wstring() + L"\"";
    for (const std::string& a : args) {
        line += L' ';
        appendQuoted(line, wide(a));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    HANDLE out = INVALID_HANDLE_VALUE;
    if (!output.empty()) {
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        out = ::CreateFileW(output.wstring().c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherited,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE) return;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out;
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION info{};
    if (::CreateProcessW(program.wstring().c_str(), line.data(), nullptr, nullptr,
                         out != INVALID_HANDLE_VALUE, 0, nullptr, nullptr, &startup, &info)) {
        ::CloseHandle(info.hThread);
        impl_->process = info.hProcess;
    }
    if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
}

Process::~Process() {
    if (started() && running()) kill();
    if (impl_->process) ::CloseHandle(impl_->process);
}

bool Process::started() const { return impl_->process != nullptr; }

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
    if (!started() || impl_->exitCode) return impl_->exitCode;
    const auto ms = std::min<long long>(timeout.count(), INFINITE);
    if (::WaitForSingleObject(impl_->process, static_cast<DWORD>(ms)) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    if (!::GetExitCodeProcess(impl_->process, &code)) return std::nullopt;
    impl_->exitCode = static_cast<int>(code);
    return impl_->exitCode;
}

void Process::kill() {
    if (!started() || impl_->exitCode) return;
    // A process that ended on its own in the meantime keeps its own code.
    ::TerminateProcess(impl_->process, kKilled);
    wait(std::chrono::milliseconds(INFINITE));
}

}  // namespace pellix::test
