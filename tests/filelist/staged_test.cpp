// SPDX-License-Identifier: GPL-3.0-or-later
// What the next opening of the window makes of a container that a crash, a kill or a pulled drive
// left under its hidden stage name in the secure folder, cut off or whole: a cut copy never takes
// a container's name, and it goes only when nothing of its file could be lost with it.

#include "src/filelist/command_files.h"
#include "tests/filelist/commands_fixture.h"

namespace pellix::test {
namespace {

namespace fs = std::filesystem;

enum class Copy { Whole, CutInBody, CutInHeader };
enum class Final { Absent, Same, Another };
// The plain file the container was made from, at the next opening.
enum class Source { There, Gone, Changed };
enum class Result { TakesTheName, Goes, StaysHidden };

struct Case {
    Copy copy;
    Final final;
    Source source;
    bool noted;  // the stage note beside it (a copy staged before notes were written has none)
    Result result;
};

// Where a result does not depend on the source, the row names the one that would tell if
// anything did: Gone.
const Case kCases[] = {
    {Copy::Whole, Final::Absent, Source::Gone, true, Result::TakesTheName},
    {Copy::Whole, Final::Absent, Source::Gone, false, Result::TakesTheName},
    {Copy::Whole, Final::Same, Source::Gone, true, Result::Goes},
    {Copy::Whole, Final::Another, Source::Gone, true, Result::StaysHidden},
    {Copy::Whole, Final::Another, Source::There, true, Result::StaysHidden},

    {Copy::CutInBody, Final::Absent, Source::There, true, Result::Goes},
    {Copy::CutInBody, Final::Absent, Source::Gone, true, Result::StaysHidden},
    // Changed since it was encrypted: the cut copy may hold the only bytes of the old version.
    {Copy::CutInBody, Final::Absent, Source::Changed, true, Result::StaysHidden},
    // Without a note nothing tells where it came from.
    {Copy::CutInBody, Final::Absent, Source::There, false, Result::StaysHidden},
    // The container in place holds every byte of it.
    {Copy::CutInBody, Final::Same, Source::Gone, true, Result::Goes},
    {Copy::CutInBody, Final::Same, Source::Gone, false, Result::Goes},
    {Copy::CutInBody, Final::Another, Source::There, true, Result::Goes},
    {Copy::CutInBody, Final::Another, Source::Gone, true, Result::StaysHidden},

    // No body at all: nothing of any file is in it.
    {Copy::CutInHeader, Final::Absent, Source::Gone, true, Result::Goes},
    {Copy::CutInHeader, Final::Absent, Source::Gone, false, Result::Goes},
    {Copy::CutInHeader, Final::Same, Source::Gone, true, Result::Goes},
    {Copy::CutInHeader, Final::Another, Source::Gone, true, Result::Goes},
};

std::string describe(const Case& c) {
    const char* copy[] = {"whole", "cut in the body", "cut in the header"};
    const char* final[] = {"no container", "the same container", "another container"};
    const char* source[] = {"source there", "source gone", "source changed"};
    return std::string(copy[int(c.copy)]) + ", " + final[int(c.final)] + ", " +
           source[int(c.source)] + (c.noted ? ", noted" : ", no note");
}

class Staged : public CommandTest {
  protected:
    void clear() {
        for (const char* folder : {"C:\\data", "E:\\secure"})
            for (const std::string& name : pc.names(folder))
                fs::remove(pc.hostPath(std::string(folder) + "\\" + name));
    }

    // A container of content for C:\data\a.txt, as the Encrypt command makes it.
    std::string containerOf(const std::string& plain) {
        pc.write("C:\\made.txt", plain);
        EXPECT_EQ(encryptFileAs("C:\\made.txt", "C:\\made.lkf", kPassword, "a.txt"), 1);
        std::string bytes = pc.read("C:\\made.lkf");
        fs::remove(pc.hostPath("C:\\made.txt"));
        fs::remove(pc.hostPath("C:\\made.lkf"));
        return bytes;
    }

    const std::string source = "C:\\data\\a.txt", final = "E:\\secure\\a.txt.lkf";
    const std::string staged = "E:\\secure\\.CDk3x9q2.part";
    const std::string content = "the plain file, " + std::string(5000, 'p');
};

TEST_F(Staged, ACutCopyNeverTakesANameAndGoesOnlyWhenNothingIsLost) {
    const std::string whole = containerOf(content);
    const std::string other = containerOf("another version of it");
    for (const Case& c : kCases) {
        SCOPED_TRACE(describe(c));
        clear();
        pc.write(source, content);
        const std::string copy = c.copy == Copy::Whole       ? whole
                                 : c.copy == Copy::CutInBody ? whole.substr(0, whole.size() - 1000)
                                                             : whole.substr(0, 10);
        pc.write(staged, copy);
        if (c.noted) {
            ASSERT_EQ(writeStageNote(staged, whole.size(), source), 0);
        }
        if (c.source == Source::Gone) fs::remove(pc.hostPath(source));
        if (c.source == Source::Changed) pc.write(source, content + " and more");
        const std::optional<std::string> before =
            c.final == Final::Same      ? std::optional(whole)
            : c.final == Final::Another ? std::optional(other)
                                        : std::nullopt;
        if (before) pc.write(final, *before);

        TCryptography& w = open();

        switch (c.result) {
        case Result::TakesTheName:
            EXPECT_EQ(pc.read(final), whole);
            EXPECT_EQ(opened(final).first, content);
            EXPECT_EQ(hiddenIn("E:\\secure"), Names{});
            break;
        case Result::Goes:
            EXPECT_EQ(hiddenIn("E:\\secure"), Names{});
            break;
        case Result::StaysHidden: {
            EXPECT_EQ(pc.read(staged), copy);
            Names left{".CDk3x9q2.part"};
            if (c.noted) left.insert(left.begin(), ".CDk3x9q2.note");
            EXPECT_EQ(hiddenIn("E:\\secure"), left);
            break;
        }
        }
        if (c.result != Result::TakesTheName) {
            EXPECT_EQ(pc.exists(final), before.has_value());
            if (before) {
                EXPECT_EQ(pc.read(final), *before);
            }
        }
        // Whatever stays is hidden: the list shows containers only.
        EXPECT_EQ(items(*w.secureFiles), before || c.result == Result::TakesTheName
                                             ? Names{"a.txt.lkf"}
                                             : Names{});
        window.reset();
    }
}

// A note whose staged file has gone (a crash after the move into place) goes too; a note cut
// short counts as none, so a cut copy beside it stays.
TEST_F(Staged, NotesGoWithTheirStagedFilesAndACutNoteTellsNothing) {
    const std::string whole = containerOf(content);
    pc.write(source, content);
    pc.write(final, whole);
    ASSERT_EQ(writeStageNote("E:\\secure\\.CDorphan.part", whole.size(), source), 0);
    pc.write(staged, whole.substr(0, whole.size() - 1000));
    pc.write(stageNoteName(staged), "PellixLock stage note\nsize 5");
    writeContainerNamed("E:\\secure\\b.txt.lkf", "b.txt", "bravo");
    const std::string cutB = pc.read("E:\\secure\\b.txt.lkf");
    fs::remove(pc.hostPath("E:\\secure\\b.txt.lkf"));
    pc.write("E:\\secure\\.CDbbbbbb.part", cutB.substr(0, cutB.size() - 2));
    pc.write(stageNoteName("E:\\secure\\.CDbbbbbb.part"), "PellixLock stage note\nsize 5");

    open();

    // a.txt's cut copy goes: the container in place holds all of it. b.txt's cut note tells no
    // source, so its cut copy stays.
    EXPECT_EQ(hiddenIn("E:\\secure"), (Names{".CDbbbbbb.note", ".CDbbbbbb.part"}));
}

// The sweep's containers go the same way: through a stage name, with a note, never onto their
// final name by a copy that could be cut; and nothing of the staging is left once they are in
// place.
TEST_F(Staged, TheSweepStagesItsContainersAndLeavesNothingBehind) {
    pc.write("E:\\secure\\a.txt", content);
    pc.host().recordSteps();

    open();

    // The work folder is on C:: the copy onto E: is made and forced to the disk under the hidden
    // name, which alone then moves to the final one.
    bool throughStage = false, placed = false;
    for (const std::string& step : pc.host().steps()) {
        if (step.rfind("sync E:\\secure\\.cd", 0) == 0) throughStage = true;
        if (step.rfind("move E:\\secure\\.cd", 0) == 0 &&
            step.find(" -> E:\\secure\\a.txt.lkf") != std::string::npos)
            placed = throughStage;
    }
    EXPECT_TRUE(placed) << ::testing::PrintToString(pc.host().steps());
    EXPECT_EQ(pc.names("E:\\secure"), Names{"a.txt.lkf"});
    EXPECT_EQ(opened(final).first, content);
}

}  // namespace
}  // namespace pellix::test
