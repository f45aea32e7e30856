#pragma once

// The window's texts that belong to settings (captions, choice items, ranges)
// come from the settings table, where each is written once; the forms write
// only the texts of their own (buttons, hints, titles).

#include <QAnyStringView>
#include <QString>

struct TSettingDef;

// The setting that the control `object` of `form` edits; for the Format
// dialog, format 1's (both formats are shown alike). A control the table does
// not name is a fault of the program: it aborts.
[[nodiscard]] const TSettingDef &ControlSetting(QAnyStringView form, QAnyStringView object);

// The caption the table gives the widget `object` of `form`: a setting's
// caption (a check box's own text, a label's, a group box's title) or one of
// the captions that name no setting (group boxes, the interface's radio
// buttons). Aborts when there is none.
[[nodiscard]] QString TableCaption(QAnyStringView form, QAnyStringView object);
