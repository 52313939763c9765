// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/temp_pc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace pellix::test {

namespace fs = std::filesystem;

fs::path testData() {
    if (const char* d = std::getenv("PELLIX_TESTDATA")) return d;
    return fs::path(PELLIX_SOURCE_DIR) / "testdata";
}

std::string hostText(const fs::path& p) {
    const std::u8string text = p.u8string();
    return std::string(text.begin(), text.end());
}

fs::path hostFile(std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string readHostFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeHostFile(const fs::path& p, std::string_view content) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

TempFolder::TempFolder(const std::string& prefix) {
    // A fresh name taken by creating the folder, which fails when the name is in use.
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix + "-";
        for (int i = 0; i < 8; ++i) name += letters[random() % (sizeof letters - 1)];
        fs::path candidate = fs::temp_directory_path() / name;
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            fs::permissions(candidate, fs::perms::owner_all, ec);
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // Read-only files and folders made by a test must not stop the clean-up.
    for (auto it = fs::recursive_directory_iterator(path_, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

TempPc::TempPc(std::string drives, win::DWORD version) {
#ifndef _WIN32
    // What the program notes of its work files stays on this PC, not in the user's own state.
    if (const char* state = std::getenv("XDG_STATE_HOME")) previousState_ = state;
    ::setenv("XDG_STATE_HOME", hostText(root_ / "state").c_str(), 1);
#endif
    auto h = std::make_unique<SimHost>();
    h->setVersion(version);
    for (char d : drives) {
        fs::path folder = root_ / std::string(1, d);
        fs::create_directories(folder);
        h->setDrive(d, FolderHost::Drive{hostText(folder), std::nullopt, false});
    }
    host_ = h.get();
    installHost(std::move(h));
}

TempPc::~TempPc() {
    takeHost();
#ifndef _WIN32
    if (previousState_)
        ::setenv("XDG_STATE_HOME", previousState_->c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
#endif
}

fs::path TempPc::hostPath(std::string_view programPath) const {
    auto p = host_->hostPath(programPath);
    if (!p) throw std::runtime_error("no host path for " + std::string(programPath));
    return hostFile(*p);
}

void TempPc::write(std::string_view programPath, std::string_view content) {
    writeHostFile(hostPath(programPath), content);
}

std::string TempPc::read(std::string_view programPath) const { return readHostFile(hostPath(programPath)); }

bool TempPc::exists(std::string_view programPath) const { return fs::exists(hostPath(programPath)); }

void TempPc::mkdir(std::string_view programPath) { fs::create_directories(hostPath(programPath)); }

std::vector<std::string> TempPc::names(std::string_view programFolder) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(hostPath(programFolder), ec)) out.push_back(hostText(e.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace pellix::test
