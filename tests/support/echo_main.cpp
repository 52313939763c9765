// SPDX-License-Identifier: GPL-3.0-or-later
// For the tests of the process launcher: writes its arguments after the first one to standard
// output, one a line, and ends with the first as its exit code; "wait" instead waits a minute.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
    if (argc < 2) return 2;
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    for (int i = 2; i < argc; ++i) std::printf("%s\n", argv[i]);
    std::fflush(stdout);
    if (std::string(argv[1]) == "wait") {
        std::this_thread::sleep_for(std::chrono::minutes(1));
        return 0;
    }
    return std::atoi(argv[1]);
}
