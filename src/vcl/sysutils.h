// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The VCL's exception class and the file helpers of SysUtils, on the host's drives (never this
// machine's file system directly).

#include <cstdint>
#include <exception>
#include <string>

#include "src/platform/exception.h"

namespace vcl {

// The VCL's Exception: a message the application's exception box shows.
using Exception = pellix::Exception;

// A failed file or folder operation (ChDir into a folder that is not there, a drive that is not
// ready). ErrorCode is the Windows error number; the message is "I/O error " + that number, as
// the VCL words it.
class EInOutError : public Exception {
  public:
    explicit EInOutError(int code);
    int ErrorCode;
};

// A list index outside the list: "List index out of bounds (" + index + ")".
class EListError : public Exception {
  public:
    explicit EListError(int index);
};

// An operation the object cannot do in its state ("Cannot make a visible window modal").
class EInvalidOperation : public Exception {
  public:
    using Exception::Exception;
};

// A plain file (not a folder) at the path.
bool FileExists(const std::string& FileName);
// A folder at the path; a drive's root counts when the drive is reachable.
bool DirectoryExists(const std::string& Directory);
// Creates one folder level; false when it cannot.
bool CreateDir(const std::string& Dir);
// Free bytes on a drive: 0 is the current drive, 1 is A:, 2 is B: and so on; -1 when the drive
// cannot be measured (no such drive, no medium, or the number is out of range).
std::int64_t DiskFree(std::uint8_t Drive);

}  // namespace vcl
