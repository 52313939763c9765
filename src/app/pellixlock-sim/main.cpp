// SPDX-License-Identifier: GPL-3.0-or-later
// PellixLock on a simulated PC: pellixlock-sim [PC.json]. Without a description it runs on a
// built-in PC (Windows XP, a C: drive with a few documents, a Pellix drive at E: with an empty
// secure folder), made on first use in the user's data folder and reused after.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "src/platform/cryptoapi.h"
#include "src/app/entry/entry.h"
#include "src/platform/process_secrets.h"
#include "src/platform/prompter.h"
#include "src/vcl/system_prompter.h"
#include "src/platform/sim/sim_host.h"
#include "src/platform/windows_calls.h"

namespace fs = std::filesystem;

namespace {

fs::path dataFolder() {
#ifdef _WIN32
    // The variables of a Unix desktop that Wine passes on name no Windows folder.
    if (const char* local = std::getenv("LOCALAPPDATA"); local && *local)
        return fs::path(local) / "PellixLock";
#endif
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return fs::path(xdg) / "pellixlock";
    if (const char* home = std::getenv("HOME"); home && *home)
        return fs::path(home) / ".local" / "share" / "pellixlock";
    return fs::temp_directory_path() / "pellixlock";
}

void writeFile(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

const char* kDefaultPc = R"({
  "windows": "5.1",
  "drives": {
    "C": {"folder": "disk-c"},
    "E": {"folder": "pellix", "device": {"serial": "DEMO00000001", "version": "1.10.19"}}
  },
  "registry": {
    "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion": {"SystemRoot": "C:\\WINDOWS"}
  }
}
)";

// The built-in PC, made once; what the user did on it stays for the next run.
fs::path defaultPc() {
    fs::path folder = dataFolder() / "demo-pc";
    fs::path description = folder / "pc.json";
    if (fs::exists(description)) return description;
    writeFile(folder / "disk-c" / "WINDOWS" / "Temp" / ".keep", "");
    writeFile(folder / "disk-c" / "Documents" / "report.doc",
              "Quarterly report\n\nSales rose in every region but the north.\n");
    writeFile(folder / "disk-c" / "Documents" / "notes.txt", "Buy milk.\nCall the bank on Monday.\n");
    writeFile(folder / "disk-c" / "Documents" / "budget.csv", "item,amount\nrent,900\nfood,300\n");
    writeFile(folder / "disk-c" / "Pictures" / "holiday.txt", "(a picture would be here)\n");
    fs::create_directories(folder / "pellix" / "secure");
    writeFile(description, kDefaultPc);
    return description;
}

// What keeps the program from starting, as a line on standard error. A program started from
// Explorer has no standard error anyone reads, so on Windows the line is said in a box as well.
void tell(const std::string& text, pellix::PromptIcon icon) {
    std::fprintf(stderr, "%s\n", text.c_str());
#ifdef _WIN32
    pellix::Prompt box;
    box.caption = "PellixLock";
    // The caption names the program; the line's own "pellixlock-sim: " is for a terminal.
    constexpr std::string_view kName = "pellixlock-sim: ";
    box.text = text.starts_with(kName) ? text.substr(kName.size()) : text;
    if (!box.text.empty() && box.text[0] >= 'a' && box.text[0] <= 'z')
        box.text[0] = static_cast<char>(box.text[0] - 'a' + 'A');
    box.icon = icon;
    box.buttons = {pellix::PromptButton::Ok};
    pellix::prompter().ask(box);
#else
    (void)icon;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    // Before the first password can be typed: no core of this process may hold one.
    pellix::keepMemoryPrivate();
    pellix::installPrompter(vcl::SystemPrompter());
    pellix::applicationTitle() = "PellixLock";
    if (argc > 2 || (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h"))) {
        tell("usage: pellixlock-sim [PC.json]",
             argc > 2 ? pellix::PromptIcon::Error : pellix::PromptIcon::Information);
        return argc > 2 ? 2 : 0;
    }
    try {
        fs::path description = argc == 2 ? fs::path(argv[1]) : defaultPc();
        pellix::installHost(pellix::SimHost::fromFile(description));
    } catch (const std::exception& e) {
        tell(std::string("pellixlock-sim: ") + e.what(), pellix::PromptIcon::Error);
        return 2;
    }
    if (std::string problem = pellix::cryptoSelfTest(); !problem.empty()) {
        tell("pellixlock-sim: " + problem, pellix::PromptIcon::Error);
        return 1;
    }
    return WinMain();
}
