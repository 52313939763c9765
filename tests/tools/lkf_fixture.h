// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the tests of lkf share: a scratch folder per test, lkf run there as a child process, the
// reference containers, and a look at every file a run may have changed.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/child_process.h"
#include "tests/support/temp_pc.h"

namespace lkf::test {

namespace fs = std::filesystem;
using pellix::test::readHostFile;
using pellix::test::writeHostFile;

inline const std::string kMismatch =
    " is mismatch, may be this file is encrypted with other password or "
    "it is encrypted with other Pellix.";

inline fs::path vectors() {
    return pellix::test::testData() / "vectors";
}
inline std::string vector(const std::string& name) {
    return readHostFile(vectors() / name);
}

inline std::string le32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

inline std::uint32_t nameLengthOf(const std::string& container) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(container[12 + i]);
    return v;
}

// The same container under another stored name: the name is outside the enciphered body.
inline std::string withStoredName(const std::string& container, const std::string& name) {
    std::string body = container.substr(16 + nameLengthOf(container));
    return container.substr(0, 12) + le32(static_cast<std::uint32_t>(name.size())) + name + body;
}

struct ManifestRow {
    std::string plain, storedName, password, container;
};

inline std::vector<ManifestRow> manifest() {
    std::ifstream in(vectors() / "MANIFEST.tsv");
    std::vector<ManifestRow> rows;
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string cell; std::getline(ss, cell, '\t');) f.push_back(cell);
        if (f.size() == 4) rows.push_back({f[0], f[1], f[2], f[3]});
    }
    return rows;
}

inline bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// Waits until lkf's temporary output in folder holds at least `bytes`; its path, or empty when
// the run ended first.
inline fs::path partialOutput(const fs::path& folder, lkf::test::Background& run, std::uintmax_t bytes) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (run.running() && std::chrono::steady_clock::now() < deadline) {
        for (auto& e : fs::directory_iterator(folder)) {
            std::error_code ec;
            if (e.path().filename().string().rfind(".lkf-", 0) == 0 && e.file_size(ec) >= bytes &&
                !ec)
                return e.path();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return {};
}

// The run's partial output in folder, once it holds at least `bytes`; empty when the run ended
// first. The run is then stopped (SIGSTOP), so that nothing changes the file while the test
// keeps a hard link to it; the caller sends its signal and SIGCONT.
inline fs::path freezeWhenPartialReaches(lkf::test::Background& run, const fs::path& folder,
                                         std::uintmax_t bytes) {
    fs::path partial = partialOutput(folder, run, bytes);
    if (partial.empty()) return {};
    run.signal(SIGSTOP);
    if (fs::exists(partial)) return partial;
    return {};  // it took its final name just before the stop
}

inline bool allZero(const fs::path& file) {
    std::string content = readHostFile(file);
    return content.find_first_not_of('\0') == std::string::npos;
}

class LkfTool : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "lkf-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        // Every run sees the same machine: text in UTF-8, names and passwords in cp1252 unless a
        // test says otherwise.
        ::setenv("LC_ALL", "C.UTF-8", 1);
        ::unsetenv("PELLIXLOCK_CODEPAGE");
        // The journal of plain outputs: the test's own, beside the folder it works in.
        state_ = root_.string() + "-state";
        ::setenv("XDG_STATE_HOME", state_.c_str(), 1);
    }
    void TearDown() override {
        fs::remove_all(root_);
        fs::remove_all(state_);
    }

    Outcome lkf(const std::vector<std::string>& args, const std::string& input = "",
                const std::function<void()>& inChild = {}) {
        Outcome o = lkf::test::runLkf(args, input, root_, inChild);
        EXPECT_FALSE(contains(o.err, "Sanitizer") || contains(o.err, "runtime error")) << o.err;
        EXPECT_GE(o.exitCode, 0) << "killed by signal " << -o.exitCode << "\n" << o.err;
        return o;
    }

    void write(const std::string& rel, const std::string& content) {
        fs::create_directories((root_ / rel).parent_path());
        writeHostFile(root_ / rel, content);
    }
    std::string read(const std::string& rel) const { return readHostFile(root_ / rel); }
    bool exists(const std::string& rel) const {
        std::error_code ec;
        return fs::symlink_status(root_ / rel, ec).type() != fs::file_type::not_found;
    }

    // Every entry under the scratch folder with its content: what a run may have changed.
    std::map<std::string, std::string> tree() const {
        std::map<std::string, std::string> out;
        for (auto& e : fs::recursive_directory_iterator(root_)) {
            std::string rel = fs::relative(e.path(), root_).string();
            struct stat st {};
            ::lstat(e.path().c_str(), &st);
            if (e.is_symlink())
                out[rel] = "link to " + fs::read_symlink(e.path()).string();
            else if (e.is_directory())
                out[rel] = "folder";
            else if (!e.is_regular_file())
                out[rel] = "node of mode " + std::to_string(st.st_mode) + ", device " +
                           std::to_string(st.st_rdev) + ", inode " + std::to_string(st.st_ino);
            else if (e.file_size() > (1u << 20))
                out[rel] = "file of " + std::to_string(e.file_size()) + " bytes";
            else
                out[rel] = readHostFile(e.path());
        }
        return out;
    }

    // A container of 96 MiB under "abcd": a decryption of it is still running when a test acts.
    void writeBigContainer(const std::string& rel) {
        {
            std::ofstream big(root_ / "big-plain.bin", std::ios::binary);
            std::string block(1 << 20, 'x');
            for (int i = 0; i < 96; ++i)
                big.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        ASSERT_EQ(lkf({"encrypt", "--password-stdin", "big-plain.bin", rel}, "abcd\n").exitCode, 0);
        fs::remove(root_ / "big-plain.bin");
    }

    // Waits until lkf's temporary output in folder holds bytes; false when the run ended first.
    bool partialOutputIn(const std::string& folder, lkf::test::Background& run) const {
        return !partialOutput(root_ / folder, run, 1).empty();
    }

    fs::path root_;
    fs::path state_;
};

}  // namespace lkf::test
