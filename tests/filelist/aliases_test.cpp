// SPDX-License-Identifier: GPL-3.0-or-later
// The secure folder under a second drive letter on the Pellix drive's folder is never shown,
// read or written as the source side's own.

#include "tests/filelist/alias_fixture.h"

namespace pellix::test {
namespace {

using namespace vcl;

TEST_F(Alias, IsHiddenAndNeverOpenedOnTheSourceSide) {
    pc.mkdir("E:\\other");
    TCryptography& w = openOnData();
    EXPECT_EQ(items(*w.compDirList), (Names{"C:\\", "data", "docs"}));

    // Another letter on the Pellix drive's folder: its secure entry goes, the rest stays.
    w.compDrvBox->Drive = 'F';
    EXPECT_EQ(w.compDirList->Directory.get(), "F:\\");
    EXPECT_EQ(items(*w.compDirList), (Names{"F:\\", "other"}));

    // A drive change that lands in the secure folder goes to the root instead.
    pc.host().setCurrentFolder('F', "F:\\secure");
    w.compDrvBox->Drive = 'C';
    w.compDrvBox->Drive = 'F';
    EXPECT_EQ(w.compDirList->Directory.get(), "F:\\");
    EXPECT_EQ(w.compFiles->Directory.get(), "F:\\");
}

TEST_F(Alias, DecryptIntoTheSecureFolderUnderAnotherLetterIsRefusedAndChangesNothing) {
    expectDecryptIntoTheSecureFolderRefused("F:\\secure");
}

}  // namespace
}  // namespace pellix::test
