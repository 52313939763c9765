// SPDX-License-Identifier: GPL-3.0-or-later
// encryptFile, decryptFile, reencryptFile and checkPassword against the reference containers, damaged
// containers, refused files and failing disks.

#include <random>
#include <thread>

#include "tests/support/allocfault/alloc_fault.h"
#include "src/crypto/buffer_ring.h"
#include "src/platform/cryptoapi.h"
#include "tests/crypto/crypto_fixture.h"
#include "tests/support/host_kind.h"

namespace pellix::test {
namespace {

using EngineTest = CryptoTest;

// Takes the low byte of each generator output, so a given size and seed give the same bytes on
// every run and a failing case can be repeated exactly.
std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& ch : s) ch = static_cast<char>(gen());
    return s;
}

// Adds the name length, kept little-endian in header bytes 12 to 15, to the fixed 16-byte header.
// A five-letter name such as a.txt gives 16 + 5 = 21. The caller must pass at least 16 bytes,
// because nothing here checks the size. The top byte is widened before its shift so that it cannot
// run into the sign bit of an int.
std::size_t bodyOffsetOf(const std::string& container) {
    const auto* p = reinterpret_cast<const unsigned char*>(container.data());
    return 16 + (p[12] | p[13] << 8 | p[14] << 16 | static_cast<std::size_t>(p[15]) << 24);
}

TEST_F(EngineTest, ReferenceContainersComeOutByteForByteAndDecryptBack) {
    auto rows = vectorRows();
    // Pins the number of rows, since an empty or shortened list would let the loop below pass
    // without testing much.
    ASSERT_EQ(rows.size(), 7u);
    pc.mkdir("E:\\plain");
    pc.mkdir("C:\\out");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.plain);
        const std::string plain = vectorFile(row.plain);
        const std::string reference = vectorFile(row.container);
        // The file must carry the row's stored name, because encryptFile puts the last path
        // component into the container and the result is compared byte for byte.
        const std::string source = "E:\\plain\\" + row.storedName;
        put(source, plain);

        ASSERT_EQ(encryptFile(source, "C:\\out\\made.lkf", row.password.c_str()), 1);
        // Comparing inside EXPECT_TRUE keeps a failure from printing two whole binary files.
        EXPECT_TRUE(pc.read("C:\\out\\made.lkf") == reference) << "container differs";

        // Decryption starts from the reference and not from made.lkf, so an error that encryption
        // and decryption share cannot cancel itself out.
        put("C:\\ref.lkf", reference);
        ContainerHeader h;
        ASSERT_EQ(readContainerHeader("C:\\ref.lkf", h), HeaderStatus::Ok);
        EXPECT_EQ(h.name, row.storedName);
        EXPECT_EQ(h.plainLength, plain.size());
        // A password beyond kMaxPasswordBytes adds only its first bytes to the body, so the size
        // below has to use the capped length.
        const std::size_t l = std::min(row.password.size(), kMaxPasswordBytes);
        // The parts are the fixed header, the name, one length byte, the password and the plain
        // bytes. With name a.txt and password abcd that is 16 + 5 + 1 + 4 = 26 bytes more than the
        // plain file.
        EXPECT_EQ(h.fileSize, 16 + row.storedName.size() + 1 + l + plain.size());

        EXPECT_EQ(checkPassword("C:\\ref.lkf", row.password.c_str()), 1);
        ASSERT_EQ(decryptFile("C:\\ref.lkf", "C:\\out\\back", row.password.c_str()), 1);
        EXPECT_TRUE(pc.read("C:\\out\\back") == plain) << "plain file differs";
    }
}

// Both containers come from the same source, so the stored name is the only thing that
// encryptFileAs changes here. Decryption writes to the path it is given, not to the stored name.
TEST_F(EngineTest, StoredNameIsTheLastComponentOrTheOneGiven) {
    put("E:\\deep\\er\\notes.txt", "some notes");
    ASSERT_EQ(encryptFile("E:\\deep\\er\\notes.txt", "E:\\n.lkf", "abcd"), 1);
    ASSERT_EQ(encryptFileAs("E:\\deep\\er\\notes.txt", "E:\\o.lkf", "abcd", "other.doc"), 1);
    ContainerHeader h;
    ASSERT_EQ(readContainerHeader("E:\\n.lkf", h), HeaderStatus::Ok);
    EXPECT_EQ(h.name, "notes.txt");
    ASSERT_EQ(readContainerHeader("E:\\o.lkf", h), HeaderStatus::Ok);
    EXPECT_EQ(h.name, "other.doc");
    ASSERT_EQ(decryptFile("E:\\o.lkf", "E:\\back.txt", "abcd"), 1);
    EXPECT_EQ(pc.read("E:\\back.txt"), "some notes");
}

TEST_F(EngineTest, OnlyTheFirstSixteenPasswordBytesCount) {
    put("E:\\p.bin", randomBytes(5000, 1));
    // This password has 20 bytes and the next one is its first 16. Equal containers show that the
    // extra four reach neither the key nor the stored password check.
    ASSERT_EQ(encryptFile("E:\\p.bin", "E:\\long.lkf", "0123456789ABCDEFGHIJ"), 1);
    ASSERT_EQ(encryptFile("E:\\p.bin", "E:\\cut.lkf", "0123456789ABCDEF"), 1);
    EXPECT_TRUE(pc.read("E:\\long.lkf") == pc.read("E:\\cut.lkf"));

    // Another tail after the same 16 bytes still opens the container, so the cut applies on
    // decryption as well.
    EXPECT_EQ(decryptFile("E:\\long.lkf", "E:\\back.bin", "0123456789ABCDEFxyz"), 1);
    EXPECT_TRUE(pc.read("E:\\back.bin") == pc.read("E:\\p.bin"));
    expectMismatch("E:\\long.lkf");
    // With 15 bytes one that counts is missing, so this is a real mismatch, and the box for it has
    // to be announced before the call.
    EXPECT_EQ(decryptFile("E:\\long.lkf", "E:\\back.bin", "0123456789ABCDE"), 0);
}

TEST_F(EngineTest, WrongPasswordLeavesAnEmptyDestinationAndIsShownOnlyWhenAsked) {
    put("E:\\a.txt.lkf", vectorFile("a.txt.lkf"));
    for (std::uint8_t report : {1, 0}) {
        SCOPED_TRACE(int{report});
        reportMismatch = report;
        if (report) expectMismatch("E:\\a.txt.lkf");
        // Written again in each round, because the round before has left the file empty and the
        // emptying could not be seen a second time.
        put("C:\\old.txt", "an older file that the decryption empties");
        EXPECT_EQ(decryptFile("E:\\a.txt.lkf", "C:\\old.txt", "abce"), 0);
        EXPECT_TRUE(pc.exists("C:\\old.txt"));
        EXPECT_EQ(pc.read("C:\\old.txt"), "");
        if (report) expectMismatch("E:\\a.txt.lkf");
        EXPECT_EQ(checkPassword("E:\\a.txt.lkf", "abce"), 0);
        // The engine reads the flag but must leave it as the caller set it, in both states.
        EXPECT_EQ(reportMismatch, report);
    }
}

TEST_F(EngineTest, CutContainersDecryptUpToTheCutOnceTheCheckIsWhole) {
    const std::string reference = vectorFile("big.bin.lkf");
    const std::string plain = vectorFile("big.bin");
    const std::size_t body = bodyOffsetOf(reference);
    // The encrypted body opens with one byte for the password length and then the password itself,
    // nine bytes here. Decryption has to see all nine before it can accept the password.
    const std::size_t check = 1 + 8;  // password "Zz9!Zz9!"
    struct Case {
        const char* what;
        std::size_t length;
        std::uint8_t result;
    };
    // The result turns on a single byte. A cut right after the check is a success with an empty
    // plain file, and one byte less is a wrong password. The header's own cut also counts as a
    // mismatch, since its first ten bytes still hold the magic.
    const Case cases[] = {
        {"in the middle of the file", body + check + 2500, 1},
        {"right after the check", body + check, 1},
        {"inside the check", body + check - 1, 0},
        {"before the body", body, 0},
        {"inside the header", 10, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        put("E:\\cut.lkf", reference.substr(0, k.length));
        if (!k.result) expectMismatch("E:\\cut.lkf");
        ASSERT_EQ(decryptFile("E:\\cut.lkf", "C:\\out.bin", "Zz9!Zz9!"), k.result);
        // On success what remains is the length minus the header, name and check, so the first
        // case keeps 2500 bytes. Failed cases must not reach the subtraction: a length of 10 would
        // wrap round to a huge unsigned number.
        const std::size_t kept = k.result ? k.length - body - check : 0;
        EXPECT_TRUE(pc.read("C:\\out.bin") == plain.substr(0, kept));
    }
}

TEST_F(EngineTest, NameLengthPastTheEndFailsTheCheck) {
    std::string c = vectorFile("a.txt.lkf");
    // Byte 15 is the highest byte of the little-endian name length, so 5 becomes 0x7F000005. The
    // body would then start far past the end of the file and no check byte can be read. The magic
    // is intact, which is why a mismatch is expected and not the box for a foreign file.
    c[15] = '\x7F';  // a name of almost 2^31 bytes
    put("E:\\liar.lkf", c);
    expectMismatch("E:\\liar.lkf");
    EXPECT_EQ(decryptFile("E:\\liar.lkf", "C:\\out.txt", "abcd"), 0);
    EXPECT_EQ(pc.read("C:\\out.txt"), "");
}

TEST_F(EngineTest, NonContainersAreReportedAndLeaveAnEmptyDestination) {
    // The cases are text without the magic, a file too short to have one, and a real container
    // with its four magic bytes in reverse order. The last shows that the byte order of the magic
    // matters even when the rest is right.
    const std::pair<const char*, std::string> cases[] = {
        {"E:\\a.txt", "ten bytes!"},
        {"E:\\empty.lkf", ""},
        {"E:\\swapped.lkf", "\xEC\xAF\xFA\xCE" + vectorFile("a.txt.lkf").substr(4)},
    };
    for (const auto& [path, content] : cases) {
        SCOPED_TRACE(path);
        put(path, content);
        expectNotContainer(path);
        EXPECT_EQ(decryptFile(path, "C:\\out.txt", "abcd"), 0);
        // The destination is there although the source was refused, so it is opened before the
        // header is judged. A caller that passes an existing file loses its content even in this
        // case.
        EXPECT_TRUE(pc.exists("C:\\out.txt"));
        EXPECT_EQ(pc.read("C:\\out.txt"), "");
        EXPECT_EQ(pc.read(path), content);
    }
}

TEST_F(EngineTest, DecryptReportsFilesThatCannotBeOpened) {
    expectOpenFailure("E:\\missing.lkf");
    EXPECT_EQ(decryptFile("E:\\missing.lkf", "C:\\out.txt", "abcd"), 0);
    // The source is opened first, so a missing one must not leave a new empty file behind.
    EXPECT_FALSE(pc.exists("C:\\out.txt"));

    put("E:\\a.txt.lkf", vectorFile("a.txt.lkf"));
    pc.mkdir("C:\\folder");
    // The first path lacks its parent folders and the second names an existing folder. The box is
    // expected for the destination in both, as the source opens without trouble.
    for (const char* destination : {"C:\\no\\such\\folder\\a.txt", "C:\\folder"}) {
        SCOPED_TRACE(destination);
        expectOpenFailure(destination);
        EXPECT_EQ(decryptFile("E:\\a.txt.lkf", destination, "abcd"), 0);
    }
    // A failed open must not create the missing folders on its way.
    EXPECT_FALSE(pc.exists("C:\\no"));
    EXPECT_TRUE(pc.read("E:\\a.txt.lkf") == vectorFile("a.txt.lkf"));
}

// A fresh profile has no default key container: the engine's first acquire fails and its retry
// with CRYPT_NEWKEYSET makes it. Without the retry nothing could be encrypted or decrypted.
TEST_F(EngineTest, BothOperationsWorkInAFreshProfileAndMakeItsKeyContainer) {
    if (!kPosixHost) GTEST_SKIP() << "Windows' own service keeps the container in the profile";
    for (bool encrypting : {true, false}) {
        SCOPED_TRACE(encrypting ? "encrypt" : "decrypt");
        // Each round needs its own profile. In a shared one the encryption would make the key
        // container and the decryption would find it ready.
        TempPc fresh;
        ASSERT_FALSE(fresh.host().defaultKeyContainerExists());
        fresh.write("E:\\a.txt", vectorFile("a.txt"));
        fresh.write("E:\\a.txt.lkf", vectorFile("a.txt.lkf"));
        EXPECT_EQ(encrypting ? encryptFile("E:\\a.txt", "C:\\out", "abcd")
                             : decryptFile("E:\\a.txt.lkf", "C:\\out", "abcd"),
                  1);
        EXPECT_TRUE(fresh.read("C:\\out") == vectorFile(encrypting ? "a.txt.lkf" : "a.txt"));
        EXPECT_TRUE(fresh.host().defaultKeyContainerExists());
    }
}

// Two copies starting at once on a fresh profile: both find no container, the other makes it,
// and this one's CRYPT_NEWKEYSET meets NTE_EXISTS; the container is there to use all the same.
TEST_F(EngineTest, AKeyContainerMadeMeanwhileByAnotherProcessIsUsed) {
    if (!kPosixHost) GTEST_SKIP() << "Windows' own service keeps the container in the profile";
    TempPc fresh;
    fresh.write("E:\\a.txt", vectorFile("a.txt"));
    // Has to be set before the engine's first call, since it is the first acquire and its retry
    // that meet the other process.
    fresh.host().keyContainerMadeMeanwhile();
    EXPECT_EQ(encryptFile("E:\\a.txt", "C:\\out", "abcd"), 1);
    EXPECT_TRUE(fresh.read("C:\\out") == vectorFile("a.txt.lkf"));
}

// No box is announced here, unlike in the decryption test above: encryptFile answers with 0 alone.
// A missing source also leaves no destination.
TEST_F(EngineTest, EncryptFailsSilentlyOnFilesThatCannotBeOpened) {
    EXPECT_EQ(encryptFile("E:\\missing.txt", "C:\\out.lkf", "abcd"), 0);
    EXPECT_FALSE(pc.exists("C:\\out.lkf"));
    put("E:\\a.txt", "ten bytes!");
    EXPECT_EQ(encryptFile("E:\\a.txt", "C:\\no\\such\\folder\\a.lkf", "abcd"), 0);
    EXPECT_EQ(pc.read("E:\\a.txt"), "ten bytes!");
}

TEST_F(EngineTest, AFullDiskFailsTheCallAndLeavesWhatWasWritten) {
    // Larger than the streams' buffers, so writes fail inside the loop as well as at the end.
    const std::string plain = randomBytes(700 * 1000, 7);
    put("C:\\plain.bin", plain);
    ASSERT_EQ(encryptFile("C:\\plain.bin", "C:\\whole.lkf", "abcd"), 1);
    const std::string container = pc.read("C:\\whole.lkf");
    put("C:\\small.txt", "ten bytes!");
    ASSERT_EQ(encryptFile("C:\\small.txt", "C:\\small.lkf", "abcd"), 1);

    // Each limit stops the container in another place. With the name plain.bin header and name
    // take 16 + 9 = 25 bytes, so 0 stops before anything, 20 inside the name, and 3000 and 300000
    // inside the body.
    for (std::uint64_t room : {0ull, 20ull, 3000ull, 300000ull}) {
        SCOPED_TRACE(room);
        pc.host().failWritesAfter('E', room);
        EXPECT_EQ(encryptFile("C:\\plain.bin", "E:\\c.lkf", "abcd"), 0);
        // Encryption has no random part, so the same input gives the same container and whole.lkf
        // can serve as the reference for the bytes that got through.
        EXPECT_TRUE(pc.read("E:\\c.lkf") == container.substr(0, room));

        // Set anew, because the encryption above has used up the room on the drive.
        pc.host().failWritesAfter('E', room);
        EXPECT_EQ(decryptFile("C:\\whole.lkf", "E:\\p.bin", "abcd"), 0);
        EXPECT_TRUE(pc.read("E:\\p.bin") == plain.substr(0, room));
    }
    // A small file sits in the stream's buffer until the very end; that last write counts too.
    pc.host().failWritesAfter('E', 20);
    // The whole container is 16 + 9 + 1 + 4 + 10 = 40 bytes, so a limit of 20 fails it although it
    // may reach the disk in one single write.
    EXPECT_EQ(encryptFile("C:\\small.txt", "E:\\s.lkf", "abcd"), 0);
    pc.host().failWritesAfter('E', 5);
    EXPECT_EQ(decryptFile("C:\\small.lkf", "E:\\s.txt", "abcd"), 0);
    EXPECT_EQ(pc.read("E:\\s.txt"), "ten b");
}

TEST_F(EngineTest, UnreadableSourcesFail) {
    put("E:\\a.txt", "ten bytes!");
    put("E:\\a.txt.lkf", vectorFile("a.txt.lkf"));
    // The file still opens and only its reads fail. That is why the decryption below expects the
    // box for a foreign file and not the one for a failed open.
    pc.host().cannotRead("E:\\a.txt");
    pc.host().cannotRead("E:\\a.txt.lkf");
    EXPECT_EQ(encryptFile("E:\\a.txt", "C:\\a.lkf", "abcd"), 0);
    // Not even the magic can be read.
    expectNotContainer("E:\\a.txt.lkf");
    EXPECT_EQ(decryptFile("E:\\a.txt.lkf", "C:\\a.txt", "abcd"), 0);
    EXPECT_EQ(pc.read("C:\\a.txt"), "");
}

TEST_F(EngineTest, CheckPasswordOpensNoDestinationAndAgreesWithDecryptFile) {
    const std::string reference = vectorFile("a.txt.lkf");
    put("E:\\good.lkf", reference);
    // Header and name take 21 bytes and the check 5, so this cut keeps three bytes of the check,
    // while the next keeps all of it and two bytes of the plain file.
    put("E:\\short.lkf", reference.substr(0, 21 + 3));
    put("E:\\cut.lkf", reference.substr(0, 21 + 5 + 2));
    put("E:\\plain.txt", "ten bytes!");
    struct Case {
        const char* path;
        const char* password;
        std::uint8_t verdict;
        // The fixture method that announces the box for this case, or null where no box may come.
        void (CryptoTest::*box)(const std::string&);
    };
    const Case cases[] = {
        {"E:\\good.lkf", "abcd", 1, nullptr},
        {"E:\\good.lkf", "abcdX", 0, &CryptoTest::expectMismatch},
        {"E:\\short.lkf", "abcd", 0, &CryptoTest::expectMismatch},
        {"E:\\cut.lkf", "abcd", 1, nullptr},
        {"E:\\plain.txt", "abcd", 0, &CryptoTest::expectNotContainer},
        {"E:\\missing.lkf", "abcd", 0, &CryptoTest::expectOpenFailure},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.path) + " " + k.password);
        const auto before = pc.names("E:\\");
        if (k.box) (this->*k.box)(k.path);
        EXPECT_EQ(checkPassword(k.path, k.password), k.verdict);
        EXPECT_EQ(pc.names("E:\\"), before);
        // Drive C stays empty through the password check, which shows that no destination is made.
        // This relies on out.txt being removed at the end of each round.
        EXPECT_EQ(pc.names("C:\\"), std::vector<std::string>{});
        // The announced box must be used up by now. Otherwise the one left over could be taken by
        // decryptFile below and hide a missing report.
        EXPECT_EQ(boxes->pending(), 0u);

        if (k.box) (this->*k.box)(k.path);
        EXPECT_EQ(decryptFile(k.path, "C:\\out.txt", k.password), k.verdict);
        pc.host().remove("C:\\out.txt");
    }
}

TEST_F(EngineTest, NoHeapForTheBuffers) {
    put("E:\\a.txt", "ten bytes!");
    put("E:\\a.txt.lkf", vectorFile("a.txt.lkf"));

    // The refusal is matched by size, so it has to name exactly what the ring asks for.
    refuseNextArrayAllocation(BufferRing::kBytes);
    boxes->expectMessageBox("Error", "Out of memory!", PromptIcon::Information, {PromptButton::Ok});
    EXPECT_EQ(encryptFile("E:\\a.txt", "C:\\a.lkf", "abcd"), 0);
    // Shows that the refused allocation was really requested; without this the zero above could
    // have another cause.
    EXPECT_FALSE(refusalPending());
    EXPECT_EQ(pc.read("C:\\a.lkf"), "");

    refuseNextArrayAllocation(BufferRing::kBytes);
    // No box is announced this time: of the two operations only encryption reports the lack of
    // memory.
    EXPECT_EQ(decryptFile("E:\\a.txt.lkf", "C:\\a.txt", "abcd"), 0);
    EXPECT_FALSE(refusalPending());
    EXPECT_EQ(pc.read("C:\\a.txt"), "");

    // The password check takes one piece, not the ring.
    refuseNextArrayAllocation(kPieceSize);
    EXPECT_EQ(checkPassword("E:\\a.txt.lkf", "abcd"), 0);
    EXPECT_FALSE(refusalPending());
}

// The container as one RC4 call over the whole body makes it: the key stream does not care how
// the body is cut, so this is the reference for every way the ring may cut it.
std::string containerInOneCall(const std::string& name, const std::string& password,
                               const std::string& plain) {
    using namespace win;
    // The password goes in uncut, so callers must pass at most 16 bytes to match the engine, which
    // drops the rest.
    std::string body = static_cast<char>(password.size()) + password + plain;
    HCRYPTPROV prov = 0;
    HCRYPTHASH hash = 0;
    HCRYPTKEY key = 0;
    // CryptEncrypt takes the data length here and writes the result's length back. RC4 is a stream
    // cipher, so both are equal and the body can be encrypted in place.
    DWORD length = static_cast<DWORD>(body.size());
    // The chain stops at the first call that fails, since each one needs the handle made before
    // it. CRYPT_VERIFYCONTEXT asks for no stored key container, so the reference does not depend
    // on the profile.
    const bool made =
        CryptAcquireContextA(&prov, nullptr, MS_DEF_PROV_A, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
        CryptCreateHash(prov, CALG_MD5, 0, 0, &hash) &&
        CryptHashData(hash, reinterpret_cast<const BYTE*>(password.data()),
                      static_cast<DWORD>(password.size()), 0) &&
        CryptDeriveKey(prov, CALG_RC4, hash, 0, &key) &&
        CryptEncrypt(key, 0, TRUE, 0, reinterpret_cast<BYTE*>(body.data()), &length, length);
    EXPECT_TRUE(made);
    // The key and the hash belong to the provider context, so they go before it is released.
    CryptDestroyKey(key);
    CryptDestroyHash(hash);
    CryptReleaseContext(prov, 0);
    // The literal is split in two because a hex escape takes every hex digit that follows, and
    // 0100 would be read as part of the last magic byte.
    std::string header = "\xCE\xFA\xAF\xEC" "0100";
    // Writes the plain length and then the name length, lowest byte first: a name of 5 bytes
    // becomes 05 00 00 00.
    for (std::uint32_t v : {static_cast<std::uint32_t>(plain.size()),
                            static_cast<std::uint32_t>(name.size())})
        for (int i = 0; i < 4; ++i) header += static_cast<char>(v >> (8 * i));
    return header + name + body;
}

TEST_F(EngineTest, EveryCutThroughTheRingGivesTheSameContainer) {
    constexpr std::size_t piece = kPieceSize, ring = BufferRing::kBufferSize;
    constexpr std::size_t check = 1 + 4;  // password "abcd"
    // The ring carries the check in front of the plain bytes, so each size has the check taken off
    // to place the end of the body. A plain file of ring - 5 bytes makes a body of exactly one
    // buffer.
    const std::size_t sizes[] = {
        0,
        piece - check - 1,                                // the first piece one short
        piece - check,                                    // the first piece exactly full
        ring - check - 1,                                 // the first buffer one short
        ring - check,                                     // the first buffer exactly full
        ring - check + 1,                                 // one byte into the second buffer
        2 * ring - check + 3 * piece,                     // ends on a piece inside a buffer
        BufferRing::kBuffers * ring - check,              // every buffer used once, exactly
        (BufferRing::kBuffers + 2) * ring - check + 517,  // round the ring and on
    };
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string plain = randomBytes(size, static_cast<unsigned>(size));
        put("E:\\p.bin", plain);
        ASSERT_EQ(encryptFile("E:\\p.bin", "C:\\p.lkf", "abcd"), 1);
        // The name must be that of the source file, because it is part of the container.
        EXPECT_TRUE(pc.read("C:\\p.lkf") == containerInOneCall("p.bin", "abcd", plain));
        ASSERT_EQ(decryptFile("C:\\p.lkf", "C:\\back.bin", "abcd"), 1);
        EXPECT_TRUE(pc.read("C:\\back.bin") == plain);
    }
}

// A container put under another password is the container that password would have given,
// whatever the lengths of the two password checks and wherever the body ends.
TEST_F(EngineTest, ReencryptGivesTheContainerOfTheNewPasswordAcrossEveryCut) {
    constexpr std::size_t piece = kPieceSize, ring = BufferRing::kBufferSize;
    // The checks take 1 + 4 = 5 or 1 + 16 = 17 bytes, so these sizes end the old or the new body
    // on a piece or buffer edge, or one byte past it.
    const std::size_t sizes[] = {0, piece - 5, piece - 5 + 1, piece - 17, ring - 5, ring - 17,
                                 ring + 11, 3 * ring + 2 * piece};
    // The pairs make the check 12 bytes longer, 12 bytes shorter and equally long, so the plain
    // bytes move forward, backward or not at all within the body.
    const std::pair<const char*, const char*> passwords[] = {
        {"abcd", "0123456789abcdef"}, {"0123456789abcdef", "wxyz"}, {"abcd", "efgh"}};
    for (std::size_t size : sizes) {
        const std::string plain = randomBytes(size, static_cast<unsigned>(size) + 1);
        put("E:\\r.bin", plain);
        for (auto [from, to] : passwords) {
            SCOPED_TRACE(std::to_string(size) + " bytes, " + from + " to " + to);
            ASSERT_EQ(encryptFile("E:\\r.bin", "C:\\old.lkf", from), 1);
            ASSERT_EQ(reencryptFile("C:\\old.lkf", "C:\\new.lkf", from, to), 1);
            EXPECT_TRUE(pc.read("C:\\new.lkf") == containerInOneCall("r.bin", to, plain));
        }
    }
    // The clear header goes over as it is, also the length of a container cut short.
    const std::string plain = randomBytes(5000, 77);
    put("E:\\r.bin", plain);
    ASSERT_EQ(encryptFile("E:\\r.bin", "C:\\old.lkf", "abcd"), 1);
    const std::string whole = pc.read("C:\\old.lkf");
    put("C:\\cut.lkf", whole.substr(0, whole.size() - 100));
    ASSERT_EQ(reencryptFile("C:\\cut.lkf", "C:\\new.lkf", "abcd", "wxyz"), 1);
    const std::string again = pc.read("C:\\new.lkf");
    EXPECT_EQ(again.substr(0, 16 + 5), whole.substr(0, 16 + 5));
    // Each byte depends only on its place in the key stream, so the shortened container must equal
    // the beginning of the full one. The size is again 100 below the whole, as both passwords have
    // four bytes.
    EXPECT_TRUE(again == containerInOneCall("r.bin", "wxyz", plain).substr(0, again.size()));
    EXPECT_EQ(again.size(), whole.size() - 100);

    // Under a wrong old password nothing is written.
    reportMismatch = 0;
    // The new container from the step above is still there, so reading it as empty shows that the
    // destination is emptied before the old password is refused.
    EXPECT_EQ(reencryptFile("C:\\old.lkf", "C:\\new.lkf", "abce", "wxyz"), 0);
    EXPECT_EQ(pc.read("C:\\new.lkf"), "");
}

TEST_F(EngineTest, ProgressIsReportedOnTheCallingThreadUpToTheWholeBody) {
    const std::size_t size = 9 * 1024 * 1024 + 123;
    put("E:\\big.bin", randomBytes(size, 3));
    // Progress counts the encrypted body, check included, and leaves out header and name: 1 + 4 +
    // 9437307 = 9437312 bytes.
    const std::uint64_t body = 1 + 4 + size;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    const auto caller = std::this_thread::get_id();
    EngineProgressScope scope([&](std::uint64_t done, std::uint64_t total) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        calls.emplace_back(done, total);
        return true;
    });
    auto expectSteadyReports = [&](std::uint64_t first) {
        // Guards front and back, which must not be called on an empty vector. A failure here
        // leaves only the lambda, not the test.
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls.front(), std::make_pair(first, body));
        EXPECT_EQ(calls.back(), std::make_pair(body, body));
        for (std::size_t i = 1; i < calls.size(); ++i) {
            EXPECT_GT(calls[i].first, calls[i - 1].first);
            EXPECT_LE(calls[i].first - calls[i - 1].first, BufferRing::kBufferSize);
        }
        // One report for the start and one per buffer or part of one. If exactly one buffer is
        // left after the start, the division gives 0 and there are two reports; one byte more
        // gives three.
        EXPECT_EQ(calls.size(), 2 + (body - first - 1) / BufferRing::kBufferSize);
    };

    ASSERT_EQ(encryptFile("E:\\big.bin", "E:\\big.lkf", "abcd"), 1);
    expectSteadyReports(0);
    calls.clear();
    ASSERT_EQ(decryptFile("E:\\big.lkf", "E:\\back.bin", "abcd"), 1);
    // The first report of a decryption already counts one piece, the one in which the password
    // check is found.
    expectSteadyReports(kPieceSize);
    EXPECT_TRUE(pc.read("E:\\back.bin") == pc.read("E:\\big.bin"));

    calls.clear();
    EXPECT_EQ(checkPassword("E:\\big.lkf", "abcd"), 1);
    EXPECT_TRUE(calls.empty());
}

// A cancel from the progress hook ends the call with 0 and no box, whenever it comes; the
// destination holds a beginning of what the call would have written, as after a write error.
TEST_F(EngineTest, ACancelEndsTheCallAsAFailureWithoutABox) {
    const std::string plain = randomBytes(3 * BufferRing::kBufferSize + 777, 11);
    put("C:\\plain.bin", plain);
    ASSERT_EQ(encryptFile("C:\\plain.bin", "C:\\whole.lkf", "abcd"), 1);
    const std::string container = pc.read("C:\\whole.lkf");
    const std::size_t reports = 5;  // the start, then one per buffer of the four

    using Call = std::uint8_t (*)(const std::string&, const std::string&, const char*);
    struct Case {
        const char* what;
        Call call;
        const char* source;
        const std::string& whole;
    };
    const Case cases[] = {
        {"encrypt", &encryptFile, "C:\\plain.bin", container},
        {"decrypt", &decryptFile, "C:\\whole.lkf", plain},
    };
    for (const auto& k : cases) {
        for (std::size_t at : {std::size_t{1}, std::size_t{3}, reports}) {
            SCOPED_TRACE(std::string(k.what) + " cancelled at report " + std::to_string(at));
            std::size_t seen = 0;
            {
                // Answers false at report number at: for 3 the hook says true, true, false. The
                // inner block ends the scope, so the later call runs without this hook.
                EngineProgressScope scope([&](std::uint64_t, std::uint64_t) { return ++seen < at; });
                EXPECT_EQ(k.call(k.source, "E:\\out", "abcd"), 0);
            }
            // No report may follow the one that was refused.
            EXPECT_EQ(seen, at);
            const std::string left = pc.read("E:\\out");
            // Strictly shorter also for the last report, so a cancelled call never leaves a
            // complete file that could pass for a finished one.
            EXPECT_LT(left.size(), k.whole.size());
            EXPECT_TRUE(k.whole.compare(0, left.size(), left) == 0) << "not a beginning";
        }
        // Nothing of a cancelled call lingers: the next one runs to the end.
        ASSERT_EQ(k.call(k.source, "E:\\out", "abcd"), 1);
        EXPECT_TRUE(pc.read("E:\\out") == k.whole);
    }
}

}  // namespace
}  // namespace pellix::test
