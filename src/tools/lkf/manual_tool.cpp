// SPDX-License-Identifier: GPL-3.0-or-later
// lkf_manual: the man page and the README's section on lkf, made from lkf's one manual.
//
//   lkf_manual man MANUAL VERSION DATE OUTPUT   writes the man page (the build runs this)
//   lkf_manual readme MANUAL README          writes the section into README (scripts/lkf-readme)
//   lkf_manual check-readme MANUAL README    exits with 1 when README's section is not the
//                                            manual's
//   lkf_manual page MANUAL [COMMAND]         prints the Linux page, or a command's part of it

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "src/tools/lkf/manual.h"

namespace {

// The section's bounds in the README. What lies between them is written by this tool only.
constexpr std::string_view kBegin =
    "<!-- The lkf manual, written by scripts/lkf-readme from src/tools/lkf/manual.txt: edit it "
    "there. -->\n";
constexpr std::string_view kEnd = "<!-- End of the lkf manual. -->\n";

bool readFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

// README with its section replaced by section; "" when it has no such section.
std::string withSection(const std::string& readme, const std::string& section) {
    std::size_t begin = readme.find(kBegin);
    std::size_t end = readme.find(kEnd);
    if (begin == std::string::npos || end == std::string::npos || end < begin) return {};
    begin += kBegin.size();
    return readme.substr(0, begin) + "\n" + section + "\n\n" + readme.substr(end);
}

int fail(const std::string& what) {
    std::cerr << "lkf_manual: " << what << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace lkf::manual;
    const std::string mode = argc > 1 ? argv[1] : "";
    std::string source;
    if (argc < 3) return fail("usage: lkf_manual man|readme|check-readme|page MANUAL ...");
    if (!readFile(argv[2], source)) return fail(std::string("cannot read ") + argv[2]);
    const std::string posixPage = page(source, System::Posix);
    if (mode == "man" && argc == 6) {
        if (!writeFile(argv[5], manPage(posixPage, argv[3], argv[4])))
            return fail(std::string("cannot write ") + argv[5]);
        return 0;
    }
    if (mode == "page" && (argc == 3 || argc == 4)) {
        std::cout << (argc == 3 ? posixPage : commandPage(posixPage, argv[3]));
        return 0;
    }
    if ((mode == "readme" || mode == "check-readme") && argc == 4) {
        std::string readme;
        if (!readFile(argv[3], readme)) return fail(std::string("cannot read ") + argv[3]);
        const std::string made = withSection(readme, markdown(posixPage));
        if (made.empty())
            return fail(std::string(argv[3]) + " has no section marked for the lkf manual");
        if (mode == "readme") {
            if (made != readme && !writeFile(argv[3], made))
                return fail(std::string("cannot write ") + argv[3]);
            return 0;
        }
        if (made != readme)
            return fail(std::string(argv[3]) +
                        "'s section on lkf is not what src/tools/lkf/manual.txt says; run "
                        "scripts/lkf-readme");
        return 0;
    }
    return fail("usage: lkf_manual man|readme|check-readme|page MANUAL ...");
}
