// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The VCL's TIcon: the picture a form shows in its title bar and the desktop in its task
// switcher. A form whose own Icon is empty shows the application's, and the application's is the
// program's main icon, the resource named MAINICON, when the program carries one (as a Windows
// program's executable does).
//
// Resources are what the program carries inside itself, named without an extension, as the
// backend keeps them (ws::resource); an icon is a picture the backend can show (on Qt: SVG or any
// image format Qt reads).

#include <string>

#include "src/vcl/classes.h"
#include "src/vcl/property.h"
#include "src/vcl/sysutils.h"

namespace vcl {

// A resource the program does not carry: "Resource NAME not found".
class EResNotFound : public Exception {
  public:
    using Exception::Exception;
};

// A file that holds no picture: "Invalid icon image" (or the file cannot be read: "Cannot open
// file NAME").
class EInvalidGraphic : public Exception {
  public:
    using Exception::Exception;
};

class TIcon {
    bool getEmpty() const { return data_.empty(); }

  public:
    TIcon() = default;
    TIcon(const TIcon&) = delete;
    TIcon& operator=(const TIcon&) = delete;

    ReadOnlyProperty<&TIcon::getEmpty> Empty{this};

    void LoadFromFile(const std::string& FileName);
    void LoadFromResourceName(const std::string& ResName);
    // Takes the other icon's picture (none: empties this one).
    void Assign(const TIcon* Source);

    // After every change of the picture.
    TNotifyEvent OnChange;

    // The picture's bytes as they were loaded, for the backend.
    const std::string& data() const { return data_; }

  private:
    void take(std::string data);
    std::string data_;
};

// Whether the program carries a resource of that name.
bool HasResource(const std::string& ResName);

}  // namespace vcl
