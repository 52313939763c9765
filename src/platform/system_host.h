// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// This machine as the program's host: the POSIX host on Linux, Windows itself on Windows. A
// program links pellix_host_system and installs what this makes; it need not know which it got.

#include <memory>

#include "src/platform/host.h"

namespace pellix {

std::unique_ptr<Host> makeSystemHost();

}  // namespace pellix
