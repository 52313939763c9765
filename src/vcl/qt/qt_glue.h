// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Qt backend's common ground: the one QApplication, and text and font conversion.

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QString>
#include <string>
#include <utility>

class QStyle;

namespace vcl::ws {
struct Font;
}

namespace vcl {
namespace detail {

// The process's QApplication; made on first use when the program has not made one.
QApplication& qtApp();

// The program's strings are bytes of the PC's ANSI code page; Qt's are text. These are the Qt
// backend's only crossings between them. A character that the code page cannot hold comes back as
// '?', as from Windows' own ANSI controls; fits() tells whether a text crosses whole.
QString qs(const std::string& s);
std::string ss(const QString& s);
bool fits(const QString& s);
// The same for a password typed into a field: the bytes the same keys give on Windows (for
// cp1258 a toned letter as its letter and tone mark, as Windows' Vietnamese keyboard types it).
std::string typedSs(const QString& s);
bool typedFits(const QString& s);

// A new widget; Qt needs its application before the first one.
template <class W, class... A>
W* newWidget(A&&... args) {
    qtApp();
    return new W(std::forward<A>(args)...);
}

QFont toQFont(const ws::Font& font);

// A picture's bytes as an icon at the sizes title bars and task switchers ask for; a null icon
// for none.
QIcon toQIcon(const std::string& picture);

// The style that draws a line edit's password character (the widget's "vclPasswordChar").
QStyle* passwordStyle();

}  // namespace detail
}  // namespace vcl
