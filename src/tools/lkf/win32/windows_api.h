// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Windows' own declarations, included last: the system header's macros (TRUE, ERROR_SUCCESS,
// min, max ...) would spoil the program's constants of the same names in the headers before it.

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
