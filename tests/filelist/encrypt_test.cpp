// SPDX-License-Identifier: GPL-3.0-or-later
// The Encrypt command: selected source files become containers in the secure folder, each clash
// asked about, the capacity of the Pellix drive tested, the source wiped and deleted on request;
// and no failure ever costs the source or the older container.

#include "tests/filelist/commands_fixture.h"
#include "src/filelist/free_space.h"

namespace pellix::test {
namespace {

namespace fs = std::filesystem;
using namespace vcl;

class Encrypt : public CommandTest {
  protected:
    void expectReplace(const std::string& container, PromptAnswer answer,
                       const std::vector<PromptButton>& buttons = kYesNo) {
        prompts->expectDialog(PromptIcon::Error,
                              "File " + container + " exists in secure directory, replace it?",
                              buttons, answer);
    }
    void expectSuccess(const std::string& source, PromptAnswer answer,
                       const std::vector<PromptButton>& buttons = kYesNo) {
        prompts->expectDialog(
            PromptIcon::Information,
            "File " + source +
                ": Encryption was a success! Would you like to delete the source file?",
            buttons, answer);
    }
    void expectFailed(const std::string& source) {
        expectError("File " + source + " encrypt failed!");
    }
    // Nothing of the command's work is left: neither in the work folder nor on the drive.
    void expectNoWorkLeft() {
        EXPECT_EQ(pc.names("C:\\Temp"), Names{});
        expectNoWorkFilesLeft();
    }
};

TEST_F(Encrypt, NothingSelectedIsSaidAndNothingHappens) {
    pc.write("C:\\data\\a.txt", "alpha");
    TCryptography& w = openOnData();
    expectInformation("NO file selected to encrypt.");

    w.encrypt->Click();

    EXPECT_EQ(pc.names("E:\\secure"), Names{});
    EXPECT_EQ(pc.read("C:\\data\\a.txt"), "alpha");
}

TEST_F(Encrypt, ClashAnsweredNoSkipsOnlyThatFile) {
    pc.write("C:\\data\\a.txt", "alpha");
    pc.write("C:\\data\\b.txt", "bravo, newer");
    pc.write("C:\\data\\c.txt", "charlie");
    writeContainer("E:\\secure\\b.txt.lkf", "bravo, older");
    const std::string older = pc.read("E:\\secure\\b.txt.lkf");
    TCryptography& w = openOnData();
    select(*w.compFiles, {"a.txt", "b.txt", "c.txt"});

    expectSuccess("C:\\data\\a.txt", PromptAnswer::No, kYesNoToAll);
    expectReplace("E:\\secure\\b.txt.lkf", PromptAnswer::No, kYesNoToAll);
    expectSuccess("C:\\data\\c.txt", PromptAnswer::No, kYesNoToAll);
    // When the third file's prompt comes, the first and third are done and the skipped second
    // is still selected.
    std::vector<std::vector<int>> seen;
    {
        SpyScope spy(*prompts, [&](const Prompt&) { seen.push_back(selection(*w.compFiles)); });
        w.encrypt->Click();
    }

    EXPECT_EQ(seen, (std::vector<std::vector<int>>{{1, 2}, {1, 2}, {1}}));
    EXPECT_EQ(pc.names("E:\\secure"), (Names{"a.txt.lkf", "b.txt.lkf", "c.txt.lkf"}));
    EXPECT_EQ(decrypted("E:\\secure\\a.txt.lkf"), "alpha");
    EXPECT_EQ(decrypted("E:\\secure\\c.txt.lkf"), "charlie");
    EXPECT_EQ(pc.read("E:\\secure\\b.txt.lkf"), older);
    EXPECT_EQ(pc.read("C:\\data\\b.txt"), "bravo, newer");
    EXPECT_EQ(items(*w.secureFiles), (Names{"a.txt.lkf", "b.txt.lkf", "c.txt.lkf"}));
    EXPECT_EQ(items(*w.compFiles), (Names{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(selection(*w.compFiles), std::vector<int>{});
    expectNoWorkLeft();
}

TEST_F(Encrypt, ReplacePromptClosedByItsBoxGoesOnAndEscSkips) {
    // Esc answers No on a Yes/No box; the close box answers neither.
    pc.write("C:\\data\\a.txt", "alpha, newer");
    pc.write("C:\\data\\b.txt", "bravo, newer");
    writeContainer("E:\\secure\\a.txt.lkf", "alpha, older");
    writeContainer("E:\\secure\\b.txt.lkf", "bravo, older");
    const std::string olderB = pc.read("E:\\secure\\b.txt.lkf");
    TCryptography& w = openOnData();
    select(*w.compFiles, {"a.txt", "b.txt"});
    expectReplace("E:\\secure\\a.txt.lkf", PromptAnswer::Closed, kYesNoToAll);
    expectSuccess("C:\\data\\a.txt", PromptAnswer::No, kYesNoToAll);
    expectReplace("E:\\secure\\b.txt.lkf", PromptAnswer::No, kYesNoToAll);

    w.encrypt->Click();

    EXPECT_EQ(decrypted("E:\\secure\\a.txt.lkf"), "alpha, newer");
    EXPECT_EQ(pc.read("E:\\secure\\b.txt.lkf"), olderB);
    EXPECT_EQ(pc.names("C:\\data"), (Names{"a.txt", "b.txt"}));
    expectNoWorkLeft();
}

// Over several files each question also offers an answer for all: it stands for that question
// for the rest of the run, not for the other question, and not for the next run.
TEST_F(Encrypt, AnAnswerForAllHoldsForTheRestOfTheRunOnly) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        pc.write(std::string("C:\\data\\") + name, std::string("new ") + name);
        writeContainer(std::string("E:\\secure\\") + name + ".lkf", std::string("old ") + name);
    }
    TCryptography& w = openOnData();
    select(*w.compFiles, {"a.txt", "b.txt", "c.txt"});
    expectReplace("E:\\secure\\a.txt.lkf", PromptAnswer::YesToAll, kYesNoToAll);
    expectSuccess("C:\\data\\a.txt", PromptAnswer::No, kYesNoToAll);
    expectSuccess("C:\\data\\b.txt", PromptAnswer::NoToAll, kYesNoToAll);

    w.encrypt->Click();
    prompts->verifyDone();

    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        EXPECT_EQ(decrypted(std::string("E:\\secure\\") + name + ".lkf"),
                  std::string("new ") + name);
        EXPECT_EQ(pc.read(std::string("C:\\data\\") + name), std::string("new ") + name);
    }

    // The next run asks again; No to All at its first clash skips every file after it.
    const std::string before = pc.read("E:\\secure\\a.txt.lkf");
    select(*w.compFiles, {"a.txt", "b.txt", "c.txt"});
    expectReplace("E:\\secure\\a.txt.lkf", PromptAnswer::NoToAll, kYesNoToAll);
    w.encrypt->Click();
    prompts->verifyDone();
    EXPECT_EQ(pc.read("E:\\secure\\a.txt.lkf"), before);

    // Yes to All deletes the source of this file and of each after it, each wiped first.
    pc.write("C:\\data\\d.txt", "delta");
    w.compFiles->Update();
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        fs::remove(pc.hostPath(std::string("E:\\secure\\") + name + ".lkf"));
    w.secureFiles->Update();
    select(*w.compFiles, {"b.txt", "c.txt", "d.txt"});
    expectSuccess("C:\\data\\b.txt", PromptAnswer::YesToAll, kYesNoToAll);
    w.encrypt->Click();
    prompts->verifyDone();
    EXPECT_EQ(pc.names("C:\\data"), Names{"a.txt"});
    EXPECT_EQ(pc.names("E:\\secure"), (Names{"b.txt.lkf", "c.txt.lkf", "d.txt.lkf"}));
    EXPECT_EQ(decrypted("E:\\secure\\d.txt.lkf"), "delta");
    expectNoWorkLeft();
}

// A source whose container's name would be longer than file systems take is refused before any
// work, with the reason; the others go on.
TEST_F(Encrypt, ASourceWhoseContainerNameIsTooLongIsRefusedWithTheReason) {
    const std::string name = std::string(248, 'n') + ".txt";  // 252 bytes, 256 with ".lkf"
    pc.write("C:\\data\\" + name, "long");
    pc.write("C:\\data\\b.txt", "bravo");
    TCryptography& w = openOnData();
    select(*w.compFiles, {name.c_str(), "b.txt"});
    expectSuccess("C:\\data\\b.txt", PromptAnswer::No, kYesNoToAll);
    expectError("File C:\\data\\" + name + " was not encrypted: the name is too long for this "
                "system once \".lkf\" is added. Rename it first.");

    w.encrypt->Click();

    EXPECT_EQ(pc.names("E:\\secure"), Names{"b.txt.lkf"});
    EXPECT_EQ(pc.read("C:\\data\\" + name), "long");
    expectNoWorkLeft();
}

TEST_F(Encrypt, CapacityTestCountsTheSourceAnd512BytesIn64Bits) {
    constexpr std::uint64_t L = 1000;
    pc.write("C:\\data\\s.bin", std::string(L, 's'));
    // 4 GiB + 100 bytes: in 32 bits the needed amount would wrap round to 612 bytes.
    pc.write("C:\\data\\huge.bin", "");
    fs::resize_file(pc.hostPath("C:\\data\\huge.bin"), (4ull << 30) + 100);
    TCryptography& w = openOnData();
    struct Case {
        const char* source;
        std::optional<std::uint64_t> free;
        bool encrypted;
    } cases[] = {
        {"s.bin", L + 512, true},
        {"s.bin", L + 511, false},
        {"s.bin", std::nullopt, false},  // the drive cannot be measured
        {"huge.bin", 1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + std::to_string(c.free.value_or(0)));
        setFreeSpace('E', c.free);
        select(*w.compFiles, {c.source});
        std::string source = std::string("C:\\data\\") + c.source;
        if (c.encrypted)
            expectSuccess(source, PromptAnswer::No);
        else
            expectInformation("Secure directory available capacity is not enough, skip " + source +
                              ".");

        w.encrypt->Click();

        EXPECT_EQ(pc.exists("E:\\secure\\" + std::string(c.source) + ".lkf"), c.encrypted);
        prompts->verifyDone();
        std::error_code ec;
        fs::remove(pc.hostPath("E:\\secure\\s.bin.lkf"), ec);
    }
    EXPECT_EQ(pc.names("C:\\data"), (Names{"huge.bin", "s.bin"}));
}

TEST_F(Encrypt, SourceDeletedOnYesIsOverwrittenWithZerosFirst) {
    struct Case {
        const char* name;
        std::size_t length;
        std::uint64_t free;
        std::vector<std::size_t> writes;
    } cases[] = {
        // An empty source needs 512 free bytes and gets one write of nothing.
        {"empty.txt", 0, 512, {0}},
        {"ten.txt", 10000, 1ull << 30, {4096, 4096, 1808}},
    };
    TCryptography& w = openOnData();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = std::string("C:\\data\\") + c.name;
        const std::string content(c.length, 'p');
        pc.write(source, content);
        w.compFiles->Update();
        setFreeSpace('E', c.free);
        pc.host().recordWrites(source);
        select(*w.compFiles, {c.name});
        expectSuccess(source, PromptAnswer::Yes);

        w.encrypt->Click();

        EXPECT_EQ(pc.host().writesTo(source), c.writes);
        EXPECT_FALSE(pc.exists(source));
        EXPECT_EQ(decrypted("E:\\secure\\" + std::string(c.name) + ".lkf"), content);
        EXPECT_EQ(items(*w.compFiles), Names{});
        prompts->verifyDone();
    }
    EXPECT_EQ(items(*w.secureFiles), (Names{"empty.txt.lkf", "ten.txt.lkf"}));
    expectNoWorkLeft();
}

TEST_F(Encrypt, SourceKeptWhenTheSuccessPromptIsNotAnsweredYes) {
    pc.write("C:\\data\\a.txt", "alpha");
    TCryptography& w = openOnData();
    select(*w.compFiles, {"a.txt"});
    expectSuccess("C:\\data\\a.txt", PromptAnswer::Closed);

    w.encrypt->Click();

    EXPECT_EQ(pc.read("C:\\data\\a.txt"), "alpha");
    EXPECT_EQ(decrypted("E:\\secure\\a.txt.lkf"), "alpha");
}

TEST_F(Encrypt, ReadOnlySourceIsEncryptedButCannotBeCleaned) {
    pc.write("C:\\data\\r.txt", "read only");
    readOnly(pc.hostPath("C:\\data\\r.txt"));
    TCryptography& w = openOnData();
    select(*w.compFiles, {"r.txt"});
    expectSuccess("C:\\data\\r.txt", PromptAnswer::Yes);
    expectInformation("Error cleaning file C:\\data\\r.txt!");

    w.encrypt->Click();

    EXPECT_EQ(pc.read("C:\\data\\r.txt"), "read only");
    EXPECT_EQ(decrypted("E:\\secure\\r.txt.lkf"), "read only");
    // The secure side is not read again for a file that could not be cleaned.
    EXPECT_EQ(items(*w.secureFiles), Names{});
    EXPECT_EQ(items(*w.compFiles), Names{"r.txt"});
}

TEST_F(Encrypt, LabelStepsUnitsAbove1023WhereTheWindowStepsAbove1024) {
    pc.write("C:\\data\\a.txt", "alpha");
    writeContainer("E:\\secure\\a.txt.lkf", "older");
    TCryptography& w = openOnData();
    const struct {
        std::uint64_t free;
        const char* afterEncrypt;
        const char* afterRefresh;
    } cases[] = {
        {1023, "1023B Available", "1023B Available"},
        {1024, "1KB Available", "1024B Available"},
        {1048576, "1MB Available", "1024KB Available"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.free);
        setFreeSpace('E', c.free);
        select(*w.compFiles, {"a.txt"});
        expectReplace("E:\\secure\\a.txt.lkf", PromptAnswer::Yes);
        expectSuccess("C:\\data\\a.txt", PromptAnswer::No);
        w.encrypt->Click();
        EXPECT_EQ(w.secureDirFree->Caption.get(), c.afterEncrypt);
        w.refresh->Click();
        EXPECT_EQ(w.secureDirFree->Caption.get(), c.afterRefresh);
    }
}

TEST_F(Encrypt, SourceThatCannotBeOpenedIsSkipped) {
    pc.write("C:\\data\\locked.txt", "locked");
    pc.host().cannotOpen("C:\\data\\locked.txt");
    TCryptography& w = openOnData();
    select(*w.compFiles, {"locked.txt"});
    expectInformation("Error opening C:\\data\\locked.txt!");

    w.encrypt->Click();

    EXPECT_EQ(pc.names("E:\\secure"), Names{});
}

// Every way the container can fail to come into place: the older container stays as it was,
// the source is untouched and never offered for deletion, and no work file is left anywhere.
struct FailureCase {
    const char* name;
    void (*inject)(SimHost& host);
};

const FailureCase kFailures[] = {
    {"SourceUnreadable", [](SimHost& h) { h.cannotRead("C:\\data\\a.txt"); }},
    // The work folder's drive fills up in the middle of the container.
    {"WorkDriveFull", [](SimHost& h) { h.failWritesAfter('C', 3000); }},
    // The Pellix drive fills up while the finished container is moved onto it.
    {"PellixDriveFull", [](SimHost& h) { h.failWritesAfter('E', 3000); }},
    {"MoveIntoPlaceRefused", [](SimHost& h) { h.renameFails("E:\\secure\\a.txt.lkf"); }},
};

class EncryptFailure : public Encrypt, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(EncryptFailure, KeepsTheOlderContainerAndTheSource) {
    const std::string content(5000, 'n');
    pc.write("C:\\data\\a.txt", content);
    pc.write("C:\\data\\b.txt", "bravo");
    for (bool older : {true, false}) {
        SCOPED_TRACE(older ? "over an older container" : "no older container");
        std::string olderBytes;
        if (older) {
            writeContainer("E:\\secure\\a.txt.lkf", "alpha, older");
            olderBytes = pc.read("E:\\secure\\a.txt.lkf");
        }
        TCryptography& w = openOnData();
        select(*w.compFiles, {"a.txt"});
        GetParam().inject(pc.host());
        if (older) expectReplace("E:\\secure\\a.txt.lkf", PromptAnswer::Yes);
        expectFailed("C:\\data\\a.txt");

        w.encrypt->Click();

        pc.host().clearFaults();
        prompts->verifyDone();
        EXPECT_EQ(pc.read("C:\\data\\a.txt"), content);
        if (older)
            EXPECT_EQ(pc.read("E:\\secure\\a.txt.lkf"), olderBytes);
        else
            EXPECT_EQ(pc.names("E:\\secure"), Names{});
        expectNoWorkLeft();
        std::error_code ec;
        fs::remove(pc.hostPath("E:\\secure\\a.txt.lkf"), ec);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, EncryptFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace pellix::test
