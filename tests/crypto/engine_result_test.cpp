// SPDX-License-Identifier: GPL-3.0-or-later
// What the engine's calls return when a step fails: the outcome, the step, the file and the
// system's reason, with no box; and the window's box for each, which the front ends say.

#include <cerrno>
#include <cstring>
#include <functional>
#include <random>

#include "tests/crypto/crypto_fixture.h"

namespace pellix::test {
namespace {

using EngineResultTest = CryptoTest;

// Drives the engine's result-returning calls into one failure at a time and compares the outcome,
// step, path, errno value and reason. The first test makes its containers with encryptFileResult,
// then walks a table that pairs a fault with a call to run under it. Another test stops a call
// from its progress callback, and the last hands ready-made results to windowMessage. File content
// comes from this function, whose fixed seed gives the same bytes on every run.
std::string bytes(std::size_t n) {
    std::mt19937 gen(11);
    std::string s(n, '\0');
    for (auto& ch : s) ch = static_cast<char>(gen());
    return s;
}

TEST_F(EngineResultTest, EachFailingStepIsToldWithItsFileAndReason) {
    // Large enough that the body goes through the ring's threads, and small enough to sit in
    // the stream's buffer until the end.
    const std::string big = bytes(700 * 1000), small = "ten bytes!";
    put("C:\\big.bin", big);
    put("C:\\small.txt", small);
    // These two containers are the input of many cases below, so the test stops here if either
    // cannot be made.
    ASSERT_EQ(encryptFileResult("C:\\big.bin", "C:\\big.lkf", "abcd", "big.bin").outcome,
              EngineOutcome::Done);
    ASSERT_EQ(encryptFileResult("C:\\small.txt", "C:\\small.lkf", "abcd", "small.txt").outcome,
              EngineOutcome::Done);
    const std::string container = pc.read("C:\\small.lkf");
    // 16 bytes of fixed fields and the 9 letters of "small.txt": a complete header whose body is
    // missing, which must come out as Damaged and not as a read error.
    put("C:\\header.lkf", container.substr(0, 16 + 9));  // the header, then nothing
    put("C:\\fields.lkf", container.substr(0, 10));      // ends inside the fixed fields
    put("C:\\plain.txt", "no container here");
    // The folder has to exist, or the cases writing to E:\out would all fail at OpenDestination
    // before reaching their own step.
    pc.mkdir("E:\\out");

    using Call = std::function<EngineResult()>;
    // These helpers only pack the arguments; the engine runs when the loop invokes the Call, after
    // the case's fault is armed. The strings are copied into it, but pw is kept as a pointer, so
    // it must outlive the table, as a literal does.
    auto decrypt = [](std::string from, std::string to, const char* pw = "abcd") -> Call {
        return [=] { return decryptFileResult(from, to, pw); };
    };
    auto encrypt = [](std::string from, std::string to) -> Call {
        return [=] { return encryptFileResult(from, to, "abcd", "x"); };
    };
    auto check = [](std::string path, const char* pw = "abcd") -> Call {
        return [=] { return checkPasswordResult(path, pw); };
    };
    auto reencrypt = [](std::string from, std::string to) -> Call {
        return [=] { return reencryptFileResult(from, to, "abcd", "efgh"); };
    };
    // An error of 0 marks a result the engine reached by judging the content, such as
    // WrongPassword, or a success. Only an IoFailure carries an errno value here.
    struct Case {
        const char* what;
        std::function<void()> fault;
        Call call;
        EngineOutcome outcome;
        EngineStep step;
        const char* path;
        int error;
    };
    const auto none = [] {};
    // The full-disk cases differ in where the write fails. The small file's ten bytes wait in the
    // stream's buffer, so a limit of 5 shows only at Flush. The big file passes its limit of 3000
    // while the ring is still working, which gives Write. Path names the file at fault: the source
    // for open, read and content failures, the destination for the others.
    const Case cases[] = {
        {"missing source", none, decrypt("C:\\missing.lkf", "E:\\out\\a"),
         EngineOutcome::IoFailure, EngineStep::OpenSource, "C:\\missing.lkf", ENOENT},
        {"refused source", [&] { pc.host().cannotOpen("C:\\small.lkf"); },
         decrypt("C:\\small.lkf", "E:\\out\\a"), EngineOutcome::IoFailure, EngineStep::OpenSource,
         "C:\\small.lkf", EACCES},
        {"destination folder missing", none, decrypt("C:\\small.lkf", "E:\\none\\a"),
         EngineOutcome::IoFailure, EngineStep::OpenDestination, "E:\\none\\a", ENOENT},
        {"unreadable source", [&] { pc.host().cannotRead("C:\\small.lkf"); },
         decrypt("C:\\small.lkf", "E:\\out\\a"), EngineOutcome::IoFailure, EngineStep::Magic,
         "C:\\small.lkf", EIO},
        {"no container", none, decrypt("C:\\plain.txt", "E:\\out\\a"),
         EngineOutcome::NotContainer, EngineStep::Check, "C:\\plain.txt", 0},
        {"another password", none, decrypt("C:\\small.lkf", "E:\\out\\a", "abce"),
         EngineOutcome::WrongPassword, EngineStep::Check, "C:\\small.lkf", 0},
        {"nothing after the header", none, decrypt("C:\\header.lkf", "E:\\out\\a"),
         EngineOutcome::Damaged, EngineStep::Check, "C:\\header.lkf", 0},
        {"header cut short", none, check("C:\\fields.lkf"), EngineOutcome::Damaged,
         EngineStep::Check, "C:\\fields.lkf", 0},
        {"full disk in the ring", [&] { pc.host().failWritesAfter('E', 3000); },
         decrypt("C:\\big.lkf", "E:\\out\\a"), EngineOutcome::IoFailure, EngineStep::Write,
         "E:\\out\\a", ENOSPC},
        {"full disk at the last write-out", [&] { pc.host().failWritesAfter('E', 5); },
         decrypt("C:\\small.lkf", "E:\\out\\a"), EngineOutcome::IoFailure, EngineStep::Flush,
         "E:\\out\\a", ENOSPC},
        {"full disk under the header", [&] { pc.host().failWritesAfter('E', 8); },
         encrypt("C:\\small.txt", "E:\\out\\a.lkf"), EngineOutcome::IoFailure, EngineStep::Write,
         "E:\\out\\a.lkf", ENOSPC},
        {"encrypt of an unreadable source", [&] { pc.host().cannotRead("C:\\big.bin"); },
         encrypt("C:\\big.bin", "E:\\out\\a.lkf"), EngineOutcome::IoFailure, EngineStep::Read,
         "C:\\big.bin", EIO},
        {"re-encrypt onto a full disk", [&] { pc.host().failWritesAfter('E', 3000); },
         reencrypt("C:\\big.lkf", "E:\\out\\a.lkf"), EngineOutcome::IoFailure, EngineStep::Write,
         "E:\\out\\a.lkf", ENOSPC},
        {"re-encrypt under another password", none, reencrypt("C:\\plain.txt", "E:\\out\\a.lkf"),
         EngineOutcome::NotContainer, EngineStep::Check, "C:\\plain.txt", 0},
        {"check of a missing file", none, check("C:\\missing.lkf"), EngineOutcome::IoFailure,
         EngineStep::OpenSource, "C:\\missing.lkf", ENOENT},
        {"check that passes", none, check("C:\\small.lkf"), EngineOutcome::Done, EngineStep::None,
         "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Faults stay on the host until cleared, so a full disk or an unreadable file from one
        // case would spoil the next.
        pc.host().clearFaults();
        c.fault();
        const EngineResult r = c.call();
        pc.host().clearFaults();
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.step, c.step);
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.error, c.error);
        // strerror(0) gives a text as well, so a result without an error is compared with the
        // empty string.
        EXPECT_EQ(r.reason, c.error ? std::strerror(c.error) : "");
        // No box: the boxes are the wrappers'.
        EXPECT_EQ(boxes->pending(), 0u);
    }
}

TEST_F(EngineResultTest, AStoppedCallIsCancelledNotFailed) {
    put("C:\\big.bin", bytes(700 * 1000));
    int reports = 0;
    // The first report returns true (1 < 2) and the second false (2 < 2), which stops the call.
    // The file must be large enough to bring a second report, and the scope must live until the
    // call returns.
    EngineProgressScope scope([&](std::uint64_t, std::uint64_t) { return ++reports < 2; });
    const EngineResult r = encryptFileResult("C:\\big.bin", "C:\\big.lkf", "abcd", "big.bin");
    EXPECT_EQ(r.outcome, EngineOutcome::Cancelled);
    EXPECT_EQ(r.step, EngineStep::Progress);
    // Nothing in the system failed, so there is no errno value to pass on.
    EXPECT_EQ(r.error, 0);
}

// The wrappers' boxes are these texts; the front ends that say them get the same words.
TEST_F(EngineResultTest, TheWindowsMessageOfEachResult) {
    auto result = [](EngineOutcome o, EngineStep s, const char* path) {
        return EngineResult{o, s, path, 0, ""};
    };
    struct Case {
        EngineResult r;
        bool encrypting;
        bool mismatches;
        std::optional<std::string> text;
    };
    // No value means no box. An open failure has its text when decrypting and none when
    // encrypting; for OutOfMemory it is the other way round. A failed read of the magic gets the
    // same words as a file that is no container, and Damaged the same as WrongPassword. With
    // mismatches false WrongPassword has no text, while NotContainer keeps its own.
    const Case cases[] = {
        {result(EngineOutcome::IoFailure, EngineStep::OpenSource, "E:\\a"), false, true,
         "Decryption failed: error open E:\\a!"},
        {result(EngineOutcome::IoFailure, EngineStep::OpenDestination, "E:\\b"), false, true,
         "Decryption failed: error open E:\\b!"},
        {result(EngineOutcome::IoFailure, EngineStep::OpenSource, "E:\\a"), true, true,
         std::nullopt},
        {result(EngineOutcome::IoFailure, EngineStep::Magic, "E:\\a"), false, true,
         "File E:\\a is not an encrypted file."},
        {result(EngineOutcome::IoFailure, EngineStep::Write, "E:\\b"), false, true, std::nullopt},
        {result(EngineOutcome::NotContainer, EngineStep::Check, "E:\\a"), false, false,
         "File E:\\a is not an encrypted file."},
        {result(EngineOutcome::WrongPassword, EngineStep::Check, "E:\\a"), false, true,
         mismatchText("E:\\a")},
        {result(EngineOutcome::Damaged, EngineStep::Check, "E:\\a"), false, true,
         mismatchText("E:\\a")},
        {result(EngineOutcome::WrongPassword, EngineStep::Check, "E:\\a"), false, false,
         std::nullopt},
        {result(EngineOutcome::OutOfMemory, EngineStep::Memory, ""), true, true, "Out of memory!"},
        {result(EngineOutcome::OutOfMemory, EngineStep::Memory, ""), false, true, std::nullopt},
        {result(EngineOutcome::Cancelled, EngineStep::Progress, ""), false, true, std::nullopt},
    };
    for (const Case& c : cases) {
        // The rows have no names, so the trace packs both enums into one number: outcome 2 at step
        // 3 shows as 203. Rows that differ only in the flags share a number.
        SCOPED_TRACE(static_cast<int>(c.r.outcome) * 100 + static_cast<int>(c.r.step));
        EXPECT_EQ(windowMessage(c.r, c.encrypting, c.mismatches), c.text);
    }
}

}  // namespace
}  // namespace pellix::test
