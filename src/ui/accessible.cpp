/*
 * Names controls in two passes, first the buddies of labels, then the item views. The order
 * matters: the second pass skips a view that a label has already named.
 */
#include "ui/accessible.h"

#include <QAbstractItemView>
#include <QGroupBox>
#include <QLabel>

namespace {

// Every "&" but one that comes before another "&" goes ("&&" stands for "&").
QString WithoutMnemonic(const QString &text)
{
    // "Save && E&xit" becomes "Save & Exit".
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'&' || (i + 1 < text.size() && text[i + 1] == u'&'))
            plain += text[i];
    }
    return plain;
}

} // namespace

void NameControls(QWidget *window)
{
    for (QLabel *label : window->findChildren<QLabel *>()) {
        if (QWidget *buddy = label->buddy(); buddy && buddy->accessibleName().isEmpty())
            buddy->setAccessibleName(WithoutMnemonic(label->text()));
    }
    for (QAbstractItemView *view : window->findChildren<QAbstractItemView *>()) {
        // findChildren() also reaches into child windows; their views are left alone.
        if (!view->accessibleName().isEmpty() || view->window() != window)
            continue;
        QString name;
        // Climbs to the nearest group box with a title; an untitled one is passed over.
        for (QWidget *w = view->parentWidget(); w && w != window && name.isEmpty();
             w = w->parentWidget()) {
            if (auto group = qobject_cast<QGroupBox *>(w))
                name = WithoutMnemonic(group->title());
        }
        view->setAccessibleName(name.isEmpty() ? window->windowTitle() : name);
    }
}
