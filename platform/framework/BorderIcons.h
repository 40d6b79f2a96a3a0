#pragma once
// The buttons a form's title bar may have.

#include "framework/Set.h"

enum TBorderIcon { biSystemMenu, biMinimize, biMaximize };
using TBorderIcons = TSet<TBorderIcon>;
