// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Windows error codes in the errno terms of the Host seam. No Windows header here, so that the
// program's own Windows types can stand beside it.

#include <string>

namespace pellix::win32 {

int errnoFromError(unsigned long error);
// The errno value for the calling thread's last Windows error.
int lastErrno();
// The system's own words for a Windows error code, without the line end.
std::string errorText(unsigned long error);

}  // namespace pellix::win32
