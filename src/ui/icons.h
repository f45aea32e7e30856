#pragma once

#include <QIcon>

enum class TToolIcon { Open, Save, Exit, Default, Upload, Download };

// The icons of the tool buttons and menu items, drawn for this program (SVG,
// sharp at any size and device pixel ratio). Their disabled state is the
// style's greyed form of the colour picture.
[[nodiscard]] QIcon ToolIcon(TToolIcon which);

// The program's own icon, as installed for the desktop.
[[nodiscard]] QIcon ProgramIcon();

// The same icon from its PNG pictures of 16 to 64 pixels (no SVG engine needed),
// read when something first asks the icon for a size or a picture.
[[nodiscard]] QIcon SmallProgramIcon();
