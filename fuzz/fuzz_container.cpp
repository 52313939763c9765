// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary bytes as a container on a small simulated PC: the header reader, the container test,
// the password trial and the decryption must neither crash nor read or write beyond their
// buffers. The same bytes as a plain file must come back unchanged through a container.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "src/startup/appstate.h"
#include "src/crypto/engine.h"
#include "src/platform/prompter.h"
#include "src/platform/sim/sim_host.h"

namespace {

namespace fs = std::filesystem;

class SilentPrompter : public pellix::Prompter {
  public:
    pellix::PromptAnswer ask(const pellix::Prompt&) override { return pellix::PromptAnswer::Ok; }
};

// Drive E: on a fresh temporary folder, removed when the process ends normally.
struct Pc {
    fs::path root;
    Pc() {
        std::string tmpl = (fs::temp_directory_path() / "pellix-fuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        root = tmpl;
        auto host = std::make_unique<pellix::SimHost>();
        host->setDrive('E', pellix::FolderHost::Drive{root.string(), std::nullopt, false});
        pellix::installHost(std::move(host));
        pellix::installPrompter(std::make_unique<SilentPrompter>());
        pellix::applicationTitle() = "PellixLock";
    }
    ~Pc() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void write(const std::string& name, const std::uint8_t* data, std::size_t size) const {
        std::ofstream out(root / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::string read(const std::string& name) const {
        std::ifstream in(root / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

Pc& pc() {
    static Pc instance;
    return instance;
}

// The passwords of the reference containers, so that mutations of them get past the check.
const char* const kPasswords[] = {"abcd", "pass1234", "0123456789ABCDEFGHIJ", "    ", "Zz9!Zz9!"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Pc& p = pc();
    pellix::reportMismatch = 0;
    p.write("c.lkf", data, size);

    pellix::ContainerHeader header;
    auto status = pellix::readContainerHeader("E:\\c.lkf", header);
    if (status == pellix::HeaderStatus::Ok && header.name.size() != header.nameLength) std::abort();
    if (header.name.size() > 511) std::abort();
    const bool container = pellix::isEncryptedFile("E:\\c.lkf");
    if (container != (size >= 4 && status != pellix::HeaderStatus::NotContainer)) std::abort();

    const char* password = kPasswords[0];
    for (const char* candidate : kPasswords) {
        if (pellix::checkPassword("E:\\c.lkf", candidate)) {
            password = candidate;
            break;
        }
    }
    (void)pellix::decryptFile("E:\\c.lkf", "E:\\out.bin", password);

    // The input as a plain file survives a round trip.
    if (pellix::encryptFile("E:\\c.lkf", "E:\\round.lkf", "abcd") != 1) std::abort();
    if (pellix::decryptFile("E:\\round.lkf", "E:\\round.bin", "abcd") != 1) std::abort();
    const std::string back = p.read("round.bin");
    if (back.size() != size ||
        (size && back.compare(0, size, reinterpret_cast<const char*>(data), size) != 0))
        std::abort();
    return 0;
}
