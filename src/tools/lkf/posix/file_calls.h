// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The file calls of this system that the commands use to look at paths before a run.

#include <sys/stat.h>
#include <unistd.h>
