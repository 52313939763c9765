// PellixLock on a simulated PC: pellixlock-sim [PC.json]. Without a description it runs on a
// built-in PC (Windows XP, a C: drive with a few documents, a Pellix drive at E: with an empty
// secure folder), made on first use in the user's data folder and reused after.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "cryptoapi.h"
#include "entry.h"
#include "prompter.h"
#include "system_prompter.h"
#include "sim_host.h"
#include "win.h"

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

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 || (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h"))) {
        std::fprintf(stderr, "usage: pellixlock-sim [PC.json]\n");
        return argc > 2 ? 2 : 0;
    }
    try {
        fs::path description = argc == 2 ? fs::path(argv[1]) : defaultPc();
        pellix::installHost(pellix::SimHost::fromFile(description));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pellixlock-sim: %s\n", e.what());
        return 2;
    }
    pellix::installPrompter(vcl::SystemPrompter());
    pellix::applicationTitle() = "PellixLock";
    if (std::string problem = pellix::cryptoSelfTest(); !problem.empty()) {
        std::fprintf(stderr, "pellixlock-sim: %s\n", problem.c_str());
        return 1;
    }
    return WinMain();
}
