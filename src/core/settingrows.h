#pragma once

// The rows of the settings table as they are written, one a setting, in the
// window's order. The table (settings.h) adds each setting's name, made of
// its section and its caption.

#include "core/settings.h"

#include <vector>

[[nodiscard]] std::vector<TSettingDef> SettingRows();
