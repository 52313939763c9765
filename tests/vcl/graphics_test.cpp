// Icons: a form shows its own, else the application's, in its title bar; the application's is
// the desktop's icon for the program too.

#include "graphics.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QWidget>

#include "forms.h"
#include "gui_test_util.h"
#include "temp_pc.h"

namespace {

using namespace vcl;
namespace guitest = pellix::guitest;
namespace fs = std::filesystem;

constexpr const char* kSquare =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8" fill="#f00"/></svg>)";

QRgb centre(const QIcon& icon) {
    QImage image = icon.pixmap(32, 32).toImage();
    return image.isNull() ? 0 : image.pixel(image.width() / 2, image.height() / 2);
}

class IconTest : public ::testing::Test {
  protected:
    fs::path file(const std::string& name, const std::string& content) {
        fs::path p = folder_.path() / name;
        pellix::test::writeHostFile(p, content);
        return p;
    }
    fs::path greenPng() {
        QImage image(4, 4, QImage::Format_ARGB32);
        image.fill(QColor(0, 255, 0));
        fs::path p = folder_.path() / "green.png";
        EXPECT_TRUE(image.save(QString::fromStdString(p.string())));
        return p;
    }
    guitest::ApplicationScope app_;
    pellix::test::TempFolder folder_{"pellix-icon"};
};

TEST_F(IconTest, FormShowsItsOwnIconElseTheApplications) {
    Application->Icon->LoadFromFile(file("square.svg", kSquare).string());
    EXPECT_FALSE(Application->Icon->Empty);
    EXPECT_EQ(qRed(centre(qApp->windowIcon())), 255);

    std::unique_ptr<TForm> plain(Create<TForm>(nullptr));
    std::unique_ptr<TForm> own(Create<TForm>(nullptr));
    own->Icon->LoadFromFile(greenPng().string());
    plain->Show();
    own->Show();
    EXPECT_EQ(qRed(centre(plain->QtWidget()->windowIcon())), 255);
    EXPECT_EQ(qGreen(centre(own->QtWidget()->windowIcon())), 255);

    // Setting the property copies the picture.
    plain->Icon = own->Icon;
    EXPECT_EQ(qGreen(centre(plain->QtWidget()->windowIcon())), 255);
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
