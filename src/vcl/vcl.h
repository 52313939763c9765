// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The VCL-style GUI layer the program's forms are written against (on Qt 6 Widgets or Win32):
//
//     #include "vcl.h"
//     using namespace vcl;
//
// Forms derive from TForm and build their controls in the constructor; event handlers are
// std::function members (OnClick, OnChange, ...), most easily bound with closure(this, &T::m).
// Disks and the registry are reached only through the platform layer's host.

#include "classes.h"
#include "comctrls.h"
#include "controls.h"
#include "dialogs.h"
#include "filectrl.h"
#include "forms.h"
#include "graphics.h"
#include "menus.h"
#include "property.h"
#include "registry.h"
#include "stdctrls.h"
#include "sysutils.h"
