// SPDX-License-Identifier: GPL-3.0-or-later
// Containers written on Windows systems set to other languages: their stored names and passwords
// are bytes of that system's code page. On a PC with the same code page the window opens them
// with the password typed as text, writes the file under its name's text, and Encrypt of that
// file gives back the very same container.

#include <fstream>

#include "tests/filelist/commands_fixture.h"

namespace pellix::test {
namespace {

namespace fs = std::filesystem;

struct Vector {
    unsigned codePage;
    const char* container;
    const char* plain;
    const char* name;      // UTF-8, as the user sees it
    const char* password;  // UTF-8, as the user types it
};

const Vector kVectors[] = {
    {1252, "cp1252-uebersicht.lkf", "notiz.txt", "Übersicht.txt", "Straße99"},
    {1251, "cp1251-dokument.lkf", "data2500.bin", "документ.doc", "секрет123"},
    {932, "cp932-memo.lkf", "data2500.bin", "メモ.bin", "ひみつ"},
    // Written down as escapes: the combining marks and points would not show.
    {1253, "cp1253-eggrafo.lkf", "cp1253-eggrafo.bin",
     "\u0388\u03B3\u03B3\u03C1\u03B1\u03C6\u03BF_\u0391\u03A9\u03C2.txt", "\u039A\u03C9\u03B4\u03B9\u03BA\u03CC\u03C21"},
    {1254, "cp1254-sifreli.lkf", "cp1254-sifreli.bin",
     "\u015Eifreli_\u011F\u00FC\u00E7\u0130\u0131.txt", "\u0130\u015F\u00E7i\u011E\u00FC\u0131"},
    {1255, "cp1255-mismach.lkf", "cp1255-mismach.bin",
     "\u05DE\u05E1\u05DE\u05DA_\u05E9\u05B8\u05C1\u05DC\u05D5\u05B9\u05DD.txt", "\u05E1\u05D5\u05D3\u20AA123"},
    {1256, "cp1256-malaf.lkf", "cp1256-malaf.bin",
     "\u0645\u0644\u0641_\u067E\u0698\u0648\u0647\u0634.txt", "\u0643\u0644\u0645\u0629\u0633\u06311"},
    {1258, "cp1258-tailieu.lkf", "cp1258-tailieu.bin",
     "Ta\u0300i li\u00EA\u0323u.txt", "ca\u0300 ph\u00EA"},
    {936, "cp936-wenjian.lkf", "cp936-wenjian.bin",
     "\u6587\u4EF6\u8BF4\u660E\u20AC.txt", "\u5BC6\u7801\u53E3\u4EE4"},
    {949, "cp949-munseo.lkf", "cp949-munseo.bin",
     "\uBE44\uBC00\uBB38\uC11C_\uAC02\uB620.txt", "\uBE44\uBC00\uBC88\uD63812"},
};

// Keeps the test's listed name short (the default prints the bytes of the struct).
void PrintTo(const Vector& v, std::ostream* os) { *os << v.container; }

std::string fileBytes(const fs::path& p) { return readHostFile(p); }

class CodePages : public CommandTest, public ::testing::WithParamInterface<Vector> {
  protected:
    fs::path vectors() const {
        return testData() / "vectors" / "codepages";
    }
    // The password as the user types it into a field of the window layer.
    void typePassword(const char* text) {
        std::unique_ptr<vcl::TEdit> field(new vcl::TEdit(nullptr));
        guitest::typeText(*field, text);
        ASSERT_TRUE(field->TextInCodePage());
        std::memset(workingPassword, 0, sizeof workingPassword);
        std::string typed = field->Text;
        std::memcpy(workingPassword, typed.data(), std::min(typed.size(), std::size_t{16}));
    }
    // The program's name of a file: its bytes in the PC's code page, as the lists show it.
    static std::string listedName(vcl::TCustomListBox& list, std::size_t row = 0) {
        return list.Items->Strings[static_cast<int>(row)];
    }
};

TEST_P(CodePages, DecryptWritesTheNamesTextAndEncryptGivesBackTheSameContainer) {
    const Vector& v = GetParam();
    pc.host().setAnsiCodePage(v.codePage);
    fs::copy_file(vectors() / v.container, pc.root() / "E" / "secure" / v.container);
    typePassword(v.password);

    TCryptography& w = openOnData();
    select(*w.secureFiles, {v.container});
    prompts->expectDialog(PromptIcon::Information,
                          std::string("File E:\\secure\\") + v.container +
                              ": Decryption was a success! Would you like to delete the "
                              "encrypted file in secure directory?",
                          kYesNo, PromptAnswer::No);
    w.decrypt->Click();
    prompts->verifyDone();

    const fs::path written = pc.root() / "C" / "data" / fs::u8path(v.name);
    ASSERT_TRUE(fs::exists(written)) << v.name;
    EXPECT_EQ(fileBytes(written), fileBytes(vectors() / v.plain));

    // The old container goes away first, so that the new one takes its stored name's place.
    fs::remove(pc.root() / "E" / "secure" / v.container);
    reread();
    ASSERT_EQ(w.compFiles->Items->Count, 1);
    const std::string source = "C:\\data\\" + listedName(*w.compFiles);
    w.compFiles->Selected[0] = true;
    prompts->expectDialog(PromptIcon::Information,
                          "File " + source +
                              ": Encryption was a success! Would you like to delete the source "
                              "file?",
                          kYesNo, PromptAnswer::No);
    w.encrypt->Click();
    prompts->verifyDone();

    const fs::path made = pc.root() / "E" / "secure" / fs::u8path(std::string(v.name) + ".lkf");
    ASSERT_TRUE(fs::exists(made)) << v.name;
    EXPECT_EQ(fileBytes(made), fileBytes(vectors() / v.container));
}

INSTANTIATE_TEST_SUITE_P(Reference, CodePages, ::testing::ValuesIn(kVectors),
                         [](const auto& p) { return std::to_string(p.param.codePage); });

// A host file whose name the code page cannot hold is shown as Windows would show it, and no
// command reaches it.
TEST_F(CommandTest, AFileWhoseNameTheCodePageCannotHoldIsShownWithQuestionMarks) {
    pc.host().setAnsiCodePage(1252);
    std::ofstream(pc.root() / "C" / "data" / fs::u8path("日本.txt")) << "kept as it is";
    TCryptography& w = openOnData();
    EXPECT_EQ(items(*w.compFiles), Names{"??.txt"});
}

// Such a file is refused by name, whichever side it is on, and nothing anywhere changes: a '?'
// must never be taken for another file's character, nor a container opened under a name that
// reaches no file.
TEST_F(CommandTest, NoCommandReachesAFileWhoseNameTheCodePageCannotHold) {
    pc.host().setAnsiCodePage(1252);
    const fs::path plain = pc.root() / "C" / "data" / fs::u8path("日本.txt");
    const fs::path container = pc.root() / "E" / "secure" / fs::u8path("日本.txt.lkf");
    std::ofstream(plain) << "kept as it is";
    writeContainer("E:\\secure\\stage.lkf", "sealed");
    fs::rename(pc.root() / "E" / "secure" / "stage.lkf", container);
    const std::string sealed = fileBytes(container);

    // Opening the window sweeps the secure folder, and cannot tell what this file is.
    expectError("File E:\\secure\\??.txt.lkf was left as it is: its name has characters that "
                "this system cannot use in a file name. Rename it first.");
    TCryptography& w = openOnData();
    ASSERT_EQ(items(*w.secureFiles), Names{"??.txt.lkf"});
    select(*w.compFiles, {"??.txt"});
    expectError("File C:\\data\\??.txt was not encrypted: its name has characters that this system "
                "cannot use in a file name. Rename it first.");
    w.encrypt->Click();
    select(*w.secureFiles, {"??.txt.lkf"});
    expectError("File E:\\secure\\??.txt.lkf was not decrypted: its name has characters that this "
                "system cannot use in a file name. Rename it first.");
    w.decrypt->Click();
    prompts->verifyDone();

    EXPECT_EQ(fileBytes(plain), "kept as it is");
    EXPECT_EQ(fileBytes(container), sealed);
    EXPECT_EQ(pc.names("E:\\secure"), Names{"日本.txt.lkf"});
    EXPECT_EQ(pc.names("C:\\data"), Names{"日本.txt"});
}

// A name stored on a system of another language may be no text of this one's code page (0xD2
// is a letter in cp1252 and none in cp1253): it is refused before anything is decrypted.
TEST_F(CommandTest, AStoredNameThatIsNoTextOfTheCodePageIsRefused) {
    pc.host().setAnsiCodePage(1253);
    writeContainerNamed("E:\\secure\\greek.lkf", "\xD2.txt", "content");
    TCryptography& w = openOnData();
    select(*w.secureFiles, {"greek.lkf"});
    expectError("File E:\\secure\\greek.lkf was not decrypted: the file name it holds has "
                "characters that this system cannot use in a file name.");
    w.decrypt->Click();
    prompts->verifyDone();
    EXPECT_EQ(pc.names("C:\\data"), Names{});
    EXPECT_EQ(pc.names("E:\\secure"), Names{"greek.lkf"});
}

}  // namespace
}  // namespace pellix::test
