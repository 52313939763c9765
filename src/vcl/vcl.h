// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The VCL-style GUI layer the program's forms are written against (on Qt 6 Widgets or Win32):
//
//     #include "src/vcl/vcl.h"
//     using namespace vcl;
//
// Forms derive from TForm and build their controls in the constructor; event handlers are
// std::function members (OnClick, OnChange, ...), most easily bound with closure(this, &T::m).
// Disks and the registry are reached only through the platform layer's host.

#include "src/vcl/classes.h"
#include "src/vcl/comctrls.h"
#include "src/vcl/controls.h"
#include "src/vcl/dialogs.h"
#include "src/vcl/filectrl.h"
#include "src/vcl/forms.h"
#include "src/vcl/graphics.h"
#include "src/vcl/menus.h"
#include "src/vcl/property.h"
#include "src/vcl/registry.h"
#include "src/vcl/stdctrls.h"
#include "src/vcl/sysutils.h"
