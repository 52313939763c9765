// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The VCL's Exception: a message for the application's exception box. The core raises it too
// (a folder that cannot be created), so it lives below the GUI layer; the GUI layer's
// vcl::Exception is this class.

#include <exception>
#include <string>

namespace pellix {

class Exception : public std::exception {
public:
    explicit Exception(std::string Msg) : Message(std::move(Msg)) {}
    const char* what() const noexcept override { return Message.c_str(); }

    std::string Message;
};

}  // namespace pellix
