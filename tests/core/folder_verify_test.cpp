// SPDX-License-Identifier: GPL-3.0-or-later
// Checking containers: each one's finding from its header, its password check and its length,
// the same side by side as one at a time, and never a box.

#include "src/core/folder_verify.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "src/startup/appstate.h"
#include "src/crypto/engine.h"
#include "src/platform/prompter.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/temp_pc.h"

namespace pellix::test {
namespace {

using core::BodyLength;
using core::ContainerFinding;

class ContainerChecks : public ::testing::Test {
  protected:
    ContainerChecks() {
        resetAppState();
        pc.mkdir("E:\\s");
    }
    ~ContainerChecks() override { resetAppState(); }

    // A container of n bytes of content under password, as encryptFile writes it.
    std::string made(std::size_t n, const char* password) {
        pc.write("C:\\plain", std::string(n, 'x'));
        EXPECT_EQ(encryptFile("C:\\plain", "C:\\made.lkf", password), 1);
        return pc.read("C:\\made.lkf");
    }

    TempPc pc;
    PrompterScope boxes;  // any box fails the test
};

TEST_F(ContainerChecks, EachContainerGetsItsOwnFinding) {
    const std::string whole = made(3000, "abcd");  // stored name "plain", check 5 bytes
    const std::size_t body = 16 + 5;
    pc.write("E:\\s\\fine.lkf", whole);
    pc.write("E:\\s\\other.lkf", made(3000, "wxyz"));
    pc.write("E:\\s\\cut.lkf", whole.substr(0, whole.size() - 700));
    pc.write("E:\\s\\long.lkf", whole + "tail");
    pc.write("E:\\s\\fields.lkf", whole.substr(0, 9));
    pc.write("E:\\s\\name.lkf", whole.substr(0, 18));
    pc.write("E:\\s\\empty.lkf", whole.substr(0, body));
    pc.write("E:\\s\\plain.txt", "no container");
    pc.write("E:\\s\\locked.lkf", whole);
    pc.host().cannotOpen("E:\\s\\locked.lkf");

    struct Case {
        const char* name;
        ContainerFinding finding;
        BodyLength length;
        std::uint64_t by;
        std::optional<std::size_t> password;
    };
    const Case cases[] = {
        {"fine.lkf", ContainerFinding::Fine, BodyLength::AsStated, 0, 1},
        {"other.lkf", ContainerFinding::OtherPassword, BodyLength::AsStated, 0, std::nullopt},
        {"cut.lkf", ContainerFinding::Fine, BodyLength::Shorter, 700, 1},
        {"long.lkf", ContainerFinding::Fine, BodyLength::Longer, 4, 1},
        {"fields.lkf", ContainerFinding::HeaderCutShort, BodyLength::AsStated, 0, std::nullopt},
        {"name.lkf", ContainerFinding::NameCutShort, BodyLength::AsStated, 0, std::nullopt},
        {"empty.lkf", ContainerFinding::NoBody, BodyLength::AsStated, 0, std::nullopt},
        {"plain.txt", ContainerFinding::NotContainer, BodyLength::AsStated, 0, std::nullopt},
        {"locked.lkf", ContainerFinding::Unreadable, BodyLength::AsStated, 0, std::nullopt},
        {"missing.lkf", ContainerFinding::Unreadable, BodyLength::AsStated, 0, std::nullopt},
    };
    std::vector<std::string> paths;
    for (const Case& c : cases) paths.push_back(std::string("E:\\s\\") + c.name);
    // The second password opens them; the first is tried on each and opens none.
    const std::vector<const char*> passwords = {"nope", "abcd"};
    const std::vector<core::ContainerCheck> one = core::checkContainers(paths, passwords, 1);
    ASSERT_EQ(one.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(one[i].path, paths[i]);
        EXPECT_EQ(one[i].finding, c.finding);
        EXPECT_EQ(one[i].length, c.length);
        EXPECT_EQ(one[i].lengthBy, c.by);
        EXPECT_EQ(one[i].password, c.password);
        EXPECT_EQ(one[i].whole(), i == 0);
        if (c.finding == ContainerFinding::Unreadable) {
            EXPECT_EQ(one[i].fault.path, paths[i]);
            EXPECT_EQ(one[i].fault.reason,
                      std::strerror(c.name == std::string("locked.lkf") ? EACCES : ENOENT));
        }
    }

    // Side by side, in the order of the paths.
    for (unsigned workers : {2u, 7u, 64u}) {
        SCOPED_TRACE(workers);
        const std::vector<core::ContainerCheck> many =
            core::checkContainers(paths, passwords, workers);
        ASSERT_EQ(many.size(), one.size());
        for (std::size_t i = 0; i < one.size(); ++i) {
            EXPECT_EQ(many[i].path, one[i].path);
            EXPECT_EQ(many[i].finding, one[i].finding);
            EXPECT_EQ(many[i].length, one[i].length);
            EXPECT_EQ(many[i].lengthBy, one[i].lengthBy);
            EXPECT_EQ(many[i].password, one[i].password);
            EXPECT_EQ(many[i].fault.reason, one[i].fault.reason);
        }
    }
}

TEST_F(ContainerChecks, WithoutAPasswordTheLengthIsKnownWithinTheCheck) {
    const std::string whole = made(3000, "abcd");
    pc.write("E:\\s\\cut.lkf", whole.substr(0, whole.size() - 700));
    pc.write("E:\\s\\long.lkf", whole + std::string(20, 't'));
    pc.write("E:\\s\\fine.lkf", whole);
    const auto checks =
        core::checkContainers({"E:\\s\\cut.lkf", "E:\\s\\long.lkf", "E:\\s\\fine.lkf"}, {});
    // A check of 1 byte at the least, 17 at the most: the 5 of "abcd" are within.
    EXPECT_EQ(checks[0].length, BodyLength::Shorter);
    EXPECT_EQ(checks[0].lengthBy, 700u - 4u);
    EXPECT_EQ(checks[1].length, BodyLength::Longer);
    EXPECT_EQ(checks[1].lengthBy, 20u - 12u);
    EXPECT_TRUE(checks[2].whole());
    for (const auto& c : checks) {
        EXPECT_FALSE(c.lengthExact);
        EXPECT_FALSE(c.password);
    }
}

}  // namespace
}  // namespace pellix::test
