#pragma once
// The VCL's Exception: a message for the application's exception box. The core raises it too
// (a folder that cannot be created), so it lives below the GUI layer.

#include <stdexcept>
#include <string>

namespace pellix {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message), Message(message) {}
    std::string Message;
};

}  // namespace pellix
