// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A small simulated PC in a fresh temporary folder, installed as the process's host for the life
// of the object. Drive folders live under root()/<letter>.

#include <filesystem>
#include <optional>
#include <string>

#include "src/platform/sim/sim_host.h"

namespace pellix::test {

// A fresh folder under the system's temporary folder, removed with everything in it (read-only
// parts too) when the object goes.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "pellix");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class TempPc {
public:
    // drives: the letters to create, e.g. "CE".
    explicit TempPc(std::string drives = "CE", win::DWORD version = 0x0105);
    ~TempPc();
    TempPc(const TempPc&) = delete;
    TempPc& operator=(const TempPc&) = delete;

    SimHost& host() { return *host_; }
    const std::filesystem::path& root() const { return root_; }
    // The host path of a program path ("E:\secure\a.txt").
    std::filesystem::path hostPath(std::string_view programPath) const;

    void write(std::string_view programPath, std::string_view content);
    std::string read(std::string_view programPath) const;
    bool exists(std::string_view programPath) const;
    void mkdir(std::string_view programPath);
    // Names in a folder, sorted.
    std::vector<std::string> names(std::string_view programFolder) const;

private:
    TempFolder folder_{"pellix-pc"};
    std::filesystem::path root_ = folder_.path();
    SimHost* host_;
    // The per-user state folder (the journal of plain work files) as it was before this PC.
    std::optional<std::string> previousState_;
};

// A host path as the folder hosts hold it, UTF-8 text on every system, and back. (A narrow
// std::filesystem::path on Windows is in the ANSI code page instead.)
std::string hostText(const std::filesystem::path& p);
std::filesystem::path hostFile(std::string_view utf8);

// The checked-in test data folder.
std::filesystem::path testData();
std::string readHostFile(const std::filesystem::path& p);
void writeHostFile(const std::filesystem::path& p, std::string_view content);

}  // namespace pellix::test
