// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How paths of this system are written: each system has its own.
#ifdef _WIN32
#include "src/tools/lkf/win32/path_rules.h"
#else
#include "src/tools/lkf/posix/path_rules.h"
#endif
