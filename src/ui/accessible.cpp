#include "ui/accessible.h"

#include <QAbstractItemView>
#include <QGroupBox>
#include <QLabel>
#include <QRegularExpression>

namespace {

QString WithoutMnemonic(QString text)
{
    static const QRegularExpression mnemonic(QStringLiteral("&(?!&)"));
    return text.remove(mnemonic);
}

} // namespace

void NameControls(QWidget *window)
{
    for (QLabel *label : window->findChildren<QLabel *>()) {
        if (QWidget *buddy = label->buddy(); buddy && buddy->accessibleName().isEmpty())
            buddy->setAccessibleName(WithoutMnemonic(label->text()));
    }
    for (QAbstractItemView *view : window->findChildren<QAbstractItemView *>()) {
        if (!view->accessibleName().isEmpty() || view->window() != window)
            continue;
        QString name;
        for (QWidget *w = view->parentWidget(); w && w != window && name.isEmpty();
             w = w->parentWidget()) {
            if (auto group = qobject_cast<QGroupBox *>(w))
                name = WithoutMnemonic(group->title());
        }
        view->setAccessibleName(name.isEmpty() ? window->windowTitle() : name);
    }
}
