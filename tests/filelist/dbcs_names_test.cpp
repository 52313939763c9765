// SPDX-License-Identifier: GPL-3.0-or-later
// Names of the double-byte code pages whose characters end in 0x5C, the byte of '\': the window
// must take 表示.txt for one name, not for the folder 表 and a file 示.txt, on its way through
// Encrypt, Decrypt and the sweep of the secure folder.

#include <fstream>

#include "src/platform/codepage.h"
#include "tests/filelist/commands_fixture.h"

namespace pellix::test {
namespace {

namespace fs = std::filesystem;

struct Name {
    unsigned codePage;
    const char* bytes;  // as the program holds it and a container stores it
    const char* text;   // UTF-8, as the host's folder holds it
};

const Name kNames[] = {
    {932, "\x95\x5C\x8E\xA6.txt", "表示.txt"},                  // 0x5C in the middle
    {932, "\x83\x5C\x83t\x83g\x95\x5C", "ソフト表"},             // and at the end
    {950, "\xBE\xF7\xB1K\xA4\xE5\xA5\xF3_\xB3\x5C\xA5\x5C.txt", "機密文件_許功.txt"},
    {950, "\xB3\x5C\xA5\x5C", "許功"},
    {936, "\xCE\xC4\xBC\xFE\x81\x5C", "文件乗"},
    {936, "\x81\x5C\x8A\x5C.txt", "乗奬.txt"},
};

void PrintTo(const Name& n, std::ostream* os) { *os << "cp" << n.codePage << " " << n.text; }

class DoubleByteNames : public CommandTest, public ::testing::WithParamInterface<Name> {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        pc.host().setAnsiCodePage(GetParam().codePage);
        // The table is what the code page holds for the text.
        ASSERT_EQ(codepage::fromUtf8(GetParam().codePage, GetParam().text).bytes,
                  GetParam().bytes);
    }
    fs::path hostFile(char drive, const std::string& folder, const std::string& text) {
        return pc.root() / std::string(1, drive) / folder / fs::u8path(text);
    }
};

TEST_P(DoubleByteNames, EncryptStoresTheWholeNameAndDecryptRestoresIt) {
    const Name& n = GetParam();
    const std::string name = n.bytes;
    std::ofstream(hostFile('C', "data", n.text), std::ios::binary) << "plain content";

    TCryptography& w = openOnData();
    ASSERT_EQ(items(*w.compFiles), Names{name});
    w.compFiles->Selected[0] = true;
    prompts->expectDialog(PromptIcon::Information,
                          "File C:\\data\\" + name +
                              ": Encryption was a success! Would you like to delete the source "
                              "file?",
                          kYesNo, PromptAnswer::Yes);
    w.encrypt->Click();
    prompts->verifyDone();
    EXPECT_EQ(pc.names("C:\\data"), Names{});
    ASSERT_EQ(pc.names("E:\\secure"), Names{std::string(n.text) + ".lkf"});
    EXPECT_EQ(opened("E:\\secure\\" + name + ".lkf"),
              std::make_pair(std::string("plain content"), name));

    reread();
    ASSERT_EQ(items(*w.secureFiles), Names{name + ".lkf"});
    w.secureFiles->Selected[0] = true;
    prompts->expectDialog(PromptIcon::Information,
                          "File E:\\secure\\" + name +
                              ".lkf: Decryption was a success! Would you like to delete the "
                              "encrypted file in secure directory?",
                          kYesNo, PromptAnswer::Yes);
    w.decrypt->Click();
    prompts->verifyDone();
    EXPECT_EQ(pc.names("E:\\secure"), Names{});
    ASSERT_EQ(pc.names("C:\\data"), Names{n.text});
    EXPECT_EQ(readHostFile(hostFile('C', "data", n.text)), "plain content");
    expectNoWorkFilesLeft();
}

// A name that another program stored with a folder part still loses only that part.
TEST_P(DoubleByteNames, DecryptCutsAStoredPathAtItsLastRealSeparator) {
    const Name& n = GetParam();
    writeContainerNamed("E:\\secure\\x.lkf", std::string("D:\\\x95\x5C\\") + n.bytes, "deep");
    TCryptography& w = openOnData();
    select(*w.secureFiles, {"x.lkf"});
    prompts->expectDialog(PromptIcon::Information,
                          "File E:\\secure\\x.lkf: Decryption was a success! Would you like to "
                          "delete the encrypted file in secure directory?",
                          kYesNo, PromptAnswer::No);
    w.decrypt->Click();
    prompts->verifyDone();
    ASSERT_EQ(pc.names("C:\\data"), Names{n.text});
    EXPECT_EQ(readHostFile(hostFile('C', "data", n.text)), "deep");
}

TEST_P(DoubleByteNames, TheSweepEncryptsAPlainFileUnderItsWholeName) {
    const Name& n = GetParam();
    std::ofstream(hostFile('E', "secure", n.text), std::ios::binary) << "found in secure";
    TCryptography& w = open();
    EXPECT_EQ(pc.names("E:\\secure"), Names{std::string(n.text) + ".lkf"});
    EXPECT_EQ(items(*w.secureFiles), Names{std::string(n.bytes) + ".lkf"});
    EXPECT_EQ(opened("E:\\secure\\" + std::string(n.bytes) + ".lkf"),
              std::make_pair(std::string("found in secure"), std::string(n.bytes)));
}

INSTANTIATE_TEST_SUITE_P(Names, DoubleByteNames, ::testing::ValuesIn(kNames),
                         [](const auto& p) {
                             return "cp" + std::to_string(p.param.codePage) + "_" +
                                    std::to_string(p.index);
                         });

// The reference container written on a Japanese Windows, whose name and password both hold
// 0x5C second bytes, opens with the password typed as text, restores under its exact name, and
// Encrypt of that file gives back the very same container.
TEST_F(CommandTest, TheJapaneseReferenceContainerWithBackslashBytesRoundTrips) {
    pc.host().setAnsiCodePage(932);
    const fs::path vectors = testData() / "vectors" / "codepages";
    const std::string container = "edge-5c-cp932-hyouji.lkf";
    fs::copy_file(vectors / container, pc.root() / "E" / "secure" / container);
    std::unique_ptr<vcl::TEdit> field(new vcl::TEdit(nullptr));
    guitest::typeText(*field, "能表ソ1");
    ASSERT_TRUE(field->TextInCodePage());
    const std::string typed = field->Text;
    ASSERT_EQ(typed, "\x94\x5C\x95\x5C\x83\x5C" "1");
    std::memset(workingPassword, 0, sizeof workingPassword);
    std::memcpy(workingPassword, typed.data(), typed.size());

    TCryptography& w = openOnData();
    select(*w.secureFiles, {container.c_str()});
    prompts->expectDialog(PromptIcon::Information,
                          "File E:\\secure\\" + container +
                              ": Decryption was a success! Would you like to delete the "
                              "encrypted file in secure directory?",
                          kYesNo, PromptAnswer::Yes);
    w.decrypt->Click();
    prompts->verifyDone();
    const fs::path restored = pc.root() / "C" / "data" / fs::u8path("表示.txt");
    ASSERT_EQ(pc.names("C:\\data"), Names{"表示.txt"});
    EXPECT_EQ(readHostFile(restored), readHostFile(vectors / "edge-5c-cp932-hyouji.bin"));

    reread();
    w.compFiles->Selected[0] = true;
    prompts->expectDialog(PromptIcon::Information,
                          "File C:\\data\\\x95\x5C\x8E\xA6.txt: Encryption was a success! Would "
                          "you like to delete the source file?",
                          kYesNo, PromptAnswer::No);
    w.encrypt->Click();
    prompts->verifyDone();
    const fs::path made = pc.root() / "E" / "secure" / fs::u8path("表示.txt.lkf");
    ASSERT_TRUE(fs::exists(made));
    EXPECT_EQ(readHostFile(made), readHostFile(vectors / container));
}

// A name the system cannot take is said to be one before any work, not found out as a file that
// cannot be opened: here a component may have 255 bytes.
TEST_F(CommandTest, NamesTooLongForTheSystemAreRefusedBeforeAnyWork) {
    const std::string tooLong(252, 'm');  // 256 with ".lkf"
    const std::string longest(251, 'n');  // 255 with ".lkf"
    pc.write("C:\\data\\" + longest, "fits");
    pc.write("C:\\data\\" + tooLong, "does not fit once encrypted");
    pc.write("E:\\secure\\" + tooLong, "left in the secure folder");
    writeContainerNamed("E:\\secure\\long.lkf", std::string(300, 'k'), "a name of 300 bytes");
    expectError("File E:\\secure\\" + tooLong + " was left as it is: the name is too long for "
                "this system once \".lkf\" is added. Rename it first.");
    TCryptography& w = openOnData();
    prompts->verifyDone();

    select(*w.compFiles, {longest.c_str(), tooLong.c_str()});
    expectError("File C:\\data\\" + tooLong + " was not encrypted: the name is too long for this "
                "system once \".lkf\" is added. Rename it first.");
    prompts->expectDialog(PromptIcon::Information,
                          "File C:\\data\\" + longest +
                              ": Encryption was a success! Would you like to delete the source "
                              "file?",
                          kYesNoToAll, PromptAnswer::No);
    w.encrypt->Click();
    prompts->verifyDone();

    select(*w.secureFiles, {"long.lkf"});
    expectError("File E:\\secure\\long.lkf was not decrypted: the name it holds is too long for "
                "this system in C:\\data\\.");
    w.decrypt->Click();
    prompts->verifyDone();
    EXPECT_EQ(pc.names("E:\\secure"), (Names{"long.lkf", tooLong, longest + ".lkf"}));
    EXPECT_EQ(pc.names("C:\\data"), (Names{tooLong, longest}));
    expectNoWorkFilesLeft();
}

}  // namespace
}  // namespace pellix::test
