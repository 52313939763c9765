// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A fresh simulated PC with drives C: and E:, a scripted prompter and the program's start state
// for each test, plus the reference containers and the engine's boxes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/startup/appstate.h"
#include "src/crypto/engine.h"
#include "src/platform/prompter.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/temp_pc.h"

namespace pellix::test {

// Gives the crypto tests their common ground. The fixture resets the program's state around each
// test, puts files on a simulated PC and tells the scripted prompter which boxes to expect, while
// the free functions read reference files from the host's test data. vectorRows turns the manifest
// there into one VectorRow per line, its cells in the order of the fields.
struct VectorRow {
    std::string plain;
    std::string storedName;
    std::string password;
    std::string container;
};

inline std::string vectorFile(const std::string& name) {
    return readHostFile(testData() / "vectors" / name);
}

inline std::vector<VectorRow> vectorRows() {
    std::vector<VectorRow> rows;
    std::string text = vectorFile("MANIFEST.tsv");
    std::size_t at = text.find('\n') + 1;  // past the column names
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // The last line may lack its newline; it then runs to the end of the text.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        std::vector<std::string> cells;
        std::size_t from = 0;
        for (;;) {
            std::size_t tab = line.find('\t', from);
            // At the last cell tab is npos, and substr clamps the huge count to the end of the
            // line. Empty cells are kept, so a missing value still counts towards the four.
            cells.push_back(line.substr(from, tab - from));
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        // A bad line fails the test but does not stop the reading, so later rows still load.
        if (cells.size() != 4)
            ADD_FAILURE() << "bad manifest line: " << line;
        else
            rows.push_back({cells[0], cells[1], cells[2], cells[3]});
    }
    return rows;
}

inline std::string mismatchText(const std::string& path) {
    return "The password of file " + path +
           " is mismatch, may be this file is encrypted with other password or it is encrypted "
           "with other Pellix.";
}

class CryptoTest : public ::testing::Test {
  public:
    CryptoTest() {
        resetAppState();
        applicationTitle() = ScriptedPrompter::applicationTitle;
    }
    // Runs while pc and boxes still exist, since members are destroyed after this body.
    ~CryptoTest() override { resetAppState(); }

    void expectOpenFailure(const std::string& path) {
        boxes->expectMessageBox("Error", "Decryption failed: error open " + path + "!",
                                PromptIcon::Error, {PromptButton::Ok});
    }
    void expectNotContainer(const std::string& path) {
        boxes->expectShowMessage("File " + path + " is not an encrypted file.");
    }
    void expectMismatch(const std::string& path) { boxes->expectShowMessage(mismatchText(path)); }

    // Puts a reference container (or any bytes) on the simulated PC.
    void put(const std::string& programPath, const std::string& bytes) {
        pc.write(programPath, bytes);
    }

    TempPc pc;
    PrompterScope boxes;
};

}  // namespace pellix::test
