// SPDX-License-Identifier: GPL-3.0-or-later
// Icons: a form shows its own, else the application's, in its title bar; the application's is
// the desktop's icon for the program too.

#include "src/vcl/graphics.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "src/vcl/forms.h"
#include "tests/vcl/gui_test_util.h"
#include "tests/support/temp_pc.h"

namespace {

using namespace vcl;
namespace guitest = pellix::guitest;
namespace fs = std::filesystem;

// The red, green or blue part (shift 16, 8, 0) of the middle of the picture.
int centre(const guitest::ShownPicture& picture, int shift) {
    if (picture.empty()) return -1;
    return static_cast<int>(picture.at(picture.width / 2, picture.height / 2) >> shift) & 0xFF;
}
constexpr int kRed = 16, kGreen = 8;

// A 4 x 4 icon file of one opaque colour (0xRRGGBB), 32 bits a pixel: a picture that every
// backend takes.
std::string plainIcon(std::uint32_t rgb) {
    auto le = [](std::string& s, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    const std::uint32_t pixelBytes = 4 * 4 * 4, maskBytes = 4 * 4;  // mask rows padded to 4 bytes
    const std::uint32_t imageBytes = 40 + pixelBytes + maskBytes;
    std::string b;
    le(b, 0, 2);  // the directory: reserved, type icon, one image
    le(b, 1, 2);
    le(b, 1, 2);
    b += std::string("\x04\x04\x00\x00", 4);  // width, height, no palette, reserved
    le(b, 1, 2);
    le(b, 32, 2);
    le(b, imageBytes, 4);
    le(b, 6 + 16, 4);
    le(b, 40, 4);  // the image's info header; its height counts the mask too
    le(b, 4, 4);
    le(b, 8, 4);
    le(b, 1, 2);
    le(b, 32, 2);
    for (int i = 0; i < 6; ++i) le(b, 0, 4);
    for (int i = 0; i < 16; ++i) le(b, 0xFF000000u | rgb, 4);  // blue, green, red, alpha
    b += std::string(maskBytes, '\0');
    return b;
}

class IconTest : public ::testing::Test {
  protected:
    fs::path file(const std::string& name, const std::string& content) {
        fs::path p = folder_.path() / name;
        pellix::test::writeHostFile(p, content);
        return p;
    }
    guitest::ApplicationScope app_;
    pellix::test::TempFolder folder_{"pellix-icon"};
};

TEST_F(IconTest, FormShowsItsOwnIconElseTheApplications) {
    Application->Icon->LoadFromFile(file("red.ico", plainIcon(0xFF0000)).string());
    EXPECT_FALSE(Application->Icon->Empty);
    EXPECT_EQ(centre(guitest::shownIcon(nullptr), kRed), 255);

    std::unique_ptr<TForm> plain(Create<TForm>(nullptr));
    std::unique_ptr<TForm> own(Create<TForm>(nullptr));
    own->Icon->LoadFromFile(file("green.ico", plainIcon(0x00FF00)).string());
    plain->Show();
    own->Show();
    EXPECT_EQ(centre(guitest::shownIcon(plain.get()), kRed), 255);
    EXPECT_EQ(centre(guitest::shownIcon(own.get()), kGreen), 255);

    // Setting the property copies the picture.
    plain->Icon = own->Icon;
    EXPECT_EQ(centre(guitest::shownIcon(plain.get()), kGreen), 255);
    EXPECT_EQ(plain->Icon->data(), own->Icon->data());
}

TEST_F(IconTest, WhatIsNoIconIsRefused) {
    TIcon icon;
    EXPECT_THROW(icon.LoadFromFile(file("notes.txt", "no picture").string()), EInvalidGraphic);
    EXPECT_THROW(icon.LoadFromFile((folder_.path() / "missing.svg").string()), EInvalidGraphic);
    EXPECT_THROW(icon.LoadFromResourceName("NOSUCHICON"), EResNotFound);
    EXPECT_FALSE(HasResource("NOSUCHICON"));
    EXPECT_TRUE(icon.Empty);
}

}  // namespace
