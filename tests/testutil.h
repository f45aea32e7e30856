#pragma once

#include "ui/mainf.h"
#include "simreader.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace testutil {

// Calls `answer` with the next modal widget that becomes active and is not
// `current` (a dialog already open). Polls from the event loop that the modal
// widget runs, so it works for exec()'d dialogs and message boxes alike.
inline void whenModal(std::function<void(QWidget *)> answer, QWidget *current = nullptr,
                      int timeoutMs = 10000,
                      std::function<bool(QWidget *)> wanted = [](QWidget *) { return true; })
{
    auto timer = new QTimer(qApp);
    timer->setObjectName(QStringLiteral("testutil-watcher"));
    auto elapsed = std::make_shared<int>(0);
    QPointer<QWidget> skip(current);
    QObject::connect(timer, &QTimer::timeout, [=]() {
        *elapsed += 10;
        QWidget *w = QApplication::activeModalWidget();
        if (w && w != skip.data() && w->isVisible() && wanted(w)) {
            timer->stop();
            timer->deleteLater();
            answer(w);
        } else if (*elapsed > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

// Answers the next message box (other modal dialogs are left alone): keeps
// its title, text and icon, and presses its OK.
struct MessageSeen {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int count = 0;
};

inline void acceptMessage(std::shared_ptr<MessageSeen> seen, QWidget *current = nullptr)
{
    whenModal(
        [seen](QWidget *w) {
            if (auto box = qobject_cast<QMessageBox *>(w)) {
                seen->title = box->windowTitle();
                seen->text = box->text();
                seen->icon = box->icon();
                ++seen->count;
                box->accept();
            }
        },
        current, 10000, [](QWidget *w) { return qobject_cast<QMessageBox *>(w) != nullptr; });
}

// Stops every watcher still waiting (call from a test's cleanup(), so that a
// watcher left over from one test cannot answer the next test's dialogs).
inline void cancelWatchers()
{
    const auto timers = qApp->findChildren<QTimer *>(QStringLiteral("testutil-watcher"),
                                                      Qt::FindDirectChildrenOnly);
    for (QTimer *t : timers)
        delete t;
}

// Answers every message box shown while it lives and keeps what each said.
class MessageLog
{
public:
    MessageLog()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                box && box->isVisible()) {
                seen.append({box->windowTitle(), box->text(), box->icon(), int(seen.size()) + 1});
                box->accept();
            }
        });
        timer.start(10);
    }
    QList<MessageSeen> seen;

private:
    QTimer timer;
};

// A folder of the test's own as the current directory while it lives, with
// the default.kdx the program reads at start.
class WorkFolder
{
public:
    explicit WorkFolder(const TConfigImage &defaults = {})
        : old(QDir::currentPath()),
          ok(dir.isValid() && QDir::setCurrent(dir.path()) && writeDefaults(defaults))
    {
    }
    ~WorkFolder() { QDir::setCurrent(old); }
    WorkFolder(const WorkFolder &) = delete;
    WorkFolder &operator=(const WorkFolder &) = delete;

    [[nodiscard]] bool isValid() const { return ok; }
    [[nodiscard]] QString path() const { return dir.path(); }
    [[nodiscard]] QString filePath(const QString &name) const { return dir.filePath(name); }
    bool writeDefaults(const TConfigImage &image)
    {
        QFile f(dir.filePath(QStringLiteral("default.kdx")));
        const QByteArray text = SetupText(image);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
    }

private:
    QTemporaryDir dir;
    QString old;
    bool ok = false;
};

// Runs the event loop until the window's start-up sequence has ended.
inline bool WaitStartup(TMain &w, int timeoutMs = 10000)
{
    return QTest::qWaitFor([&w]() { return !w.startupRunning(); }, timeoutMs);
}

// Runs the event loop until the window's Upload or Download has ended, its
// message closed.
inline bool WaitTransfer(TMain &w, int timeoutMs = 30000)
{
    return QTest::qWaitFor([&w]() { return !w.transferRunning(); }, timeoutMs);
}

// A main window started on the simulated reader and shown; null when start-up failed.
inline std::unique_ptr<TMain> StartMain(const TSimReader &sim)
{
    auto w = std::make_unique<TMain>(TPortTable{sim.portName()});
    if (!WaitStartup(*w) || w->quitRequested())
        return nullptr;
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get()))
        return nullptr;
    return w;
}

} // namespace testutil
