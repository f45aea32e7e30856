/*
 * Finds settings and captions by form and object name; a miss in either lookup prints both names
 * and aborts, so callers need not handle one.
 */
#include "ui/tabletexts.h"

#include "core/settings.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Being noreturn lets TableCaption end on this call without a return value.
[[noreturn]] void NotInTable(QAnyStringView form, QAnyStringView object)
{
    std::fprintf(stderr, "kdxcfg: no text for %s/%s in the settings table\n",
                 qPrintable(form.toString()), qPrintable(object.toString()));
    std::abort();
}

} // namespace

const TSettingDef &ControlSetting(QAnyStringView form, QAnyStringView object)
{
    const TSettingDef *s = SettingOfControl(form, object, 1);
    if (!s)
        NotInTable(form, object);
    return *s;
}

QString TableCaption(QAnyStringView form, QAnyStringView object)
{
    // Rows with a format above 1 are skipped, and an empty caption does not end the search.
    for (const TSettingDef &s : SettingsTable())
        if (s.format <= 1 && !s.caption.isEmpty() && QAnyStringView::compare(s.form, form) == 0 &&
            QAnyStringView::compare(s.captionObject, object) == 0)
            return s.caption;
    // Reached only when no setting matched, so a setting's caption wins over a group's.
    for (const TWindowCaption &c : GroupCaptions())
        if (QAnyStringView::compare(c.form, form) == 0 &&
            QAnyStringView::compare(c.object, object) == 0)
            return c.text;
    NotInTable(form, object);
}
