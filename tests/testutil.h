#pragma once

#include "ui/mainf.h"
#include "simreader.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QMessageBox>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace testutil {

// The tests drive Qt's own file dialogs whatever the desktop offers, and read
// no default.kdx from the user's own configuration folder.
inline void IsolateFromDesktop()
{
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QStandardPaths::setTestModeEnabled(true);
}
Q_COREAPP_STARTUP_FUNCTION(IsolateFromDesktop)

// The message boxes the test is set to answer: each answerer (a watcher of
// whenModal(), a MessageLog, an ExpectBoxes) says which boxes it takes while
// it lives. A box that none of them takes is one the test did not expect.
namespace detail {
using TWants = std::function<bool(QWidget *)>;
inline std::vector<std::pair<const void *, TWants>> &Answerers()
{
    static std::vector<std::pair<const void *, TWants>> list;
    return list;
}
inline void AddAnswerer(const void *key, TWants wants)
{
    Answerers().emplace_back(key, std::move(wants));
}
inline void RemoveAnswerer(const void *key)
{
    std::erase_if(Answerers(), [key](const auto &a) { return a.first == key; });
}
inline bool Expected(QWidget *box)
{
    const auto list = Answerers(); // a copy: an answerer may end while asked
    return std::any_of(list.cbegin(), list.cend(), [box](const auto &a) { return a.second(box); });
}
// The test function running now, with its data row.
inline QByteArray RunningTest()
{
    const char *function = QTest::currentTestFunction();
    const char *row = QTest::currentDataTag();
    return QByteArray(function ? function : "") + '(' + (row ? row : "") + ')';
}
} // namespace detail

// Calls `answer` with the next modal widget that becomes active, is not
// `current` (a dialog already open) and is `wanted`. Polls from the event loop
// that the modal widget runs, so it works for exec()'d dialogs and message
// boxes alike. The watcher lasts until it has answered, or until the test
// function that set it has ended (cancelWatchers() ends it sooner): on a
// loaded machine a dialog may come much later than on a quiet one, and a
// watcher that had given up would leave it open for ever. `timeoutMs` is
// kept for the callers that name it.
inline void whenModal(std::function<void(QWidget *)> answer, QWidget *current = nullptr,
                      [[maybe_unused]] int timeoutMs = 10000,
                      std::function<bool(QWidget *)> wanted = [](QWidget *) { return true; })
{
    auto timer = new QTimer(qApp);
    timer->setObjectName(QStringLiteral("testutil-watcher"));
    QPointer<QWidget> skip(current);
    const QByteArray test = detail::RunningTest();
    detail::AddAnswerer(timer, [skip, wanted, test](QWidget *w) {
        return w != skip.data() && wanted(w) && detail::RunningTest() == test;
    });
    QObject::connect(timer, &QObject::destroyed, [timer] { detail::RemoveAnswerer(timer); });
    QObject::connect(timer, &QTimer::timeout, [=]() {
        if (detail::RunningTest() != test) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        QWidget *w = QApplication::activeModalWidget();
        if (w && w != skip.data() && w->isVisible() && wanted(w)) {
            timer->stop();
            timer->deleteLater();
            // This box stays the test's while it lives (an answer may come
            // from a later event); a second box is not this watcher's.
            detail::RemoveAnswerer(timer);
            detail::AddAnswerer(w, [w](QWidget *box) { return box == w; });
            QObject::connect(w, &QObject::destroyed, [w] { detail::RemoveAnswerer(w); });
            answer(w);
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

// Calls `act` once, from the event loop, as soon as `ready` holds (while
// `context` lives): for a step in the middle of something under way, such as
// a transfer, which a timer of a fixed time meets at another point, or after
// its end, on a machine of another speed.
inline void whenReady(QObject *context, std::function<bool()> ready, std::function<void()> act)
{
    auto timer = new QTimer(context);
    QObject::connect(timer, &QTimer::timeout, [=] {
        if (!ready())
            return;
        timer->stop();
        timer->deleteLater();
        act();
    });
    timer->start(5);
}

// While it lives, the message boxes `wanted` picks are the test's to answer
// with a timer of its own: the waits below let them be.
class ExpectBoxes
{
public:
    explicit ExpectBoxes(detail::TWants wanted = [](QWidget *) { return true; })
    {
        detail::AddAnswerer(this, std::move(wanted));
    }
    ~ExpectBoxes() { detail::RemoveAnswerer(this); }
    ExpectBoxes(const ExpectBoxes &) = delete;
    ExpectBoxes &operator=(const ExpectBoxes &) = delete;
};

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
    ExpectBoxes expect;
    QTimer timer;
};

namespace detail {
// What the guards saw: the first box no answerer took, and whether the
// test was failed with it.
struct TUnexpected {
    int guards = 0;
    QString text;
    bool reported = false;
};
inline TUnexpected &Unexpected()
{
    static TUnexpected seen;
    return seen;
}
} // namespace detail

// While one lives, a message box that no answerer of the test takes is closed
// (so that the program goes on out of the box's own event loop, which would
// otherwise hold the test until its time limit) and its text kept for the
// waits below, which fail the test with it at once. The waits make their
// own; a test makes one around a step that may show a box before any wait,
// such as the construction of a window.
class BoxGuard
{
public:
    BoxGuard()
    {
        if (detail::Unexpected().guards++ == 0)
            detail::Unexpected() = {1, QString(), false};
        QObject::connect(&timer, &QTimer::timeout, [] {
            const QWidgetList tops = QApplication::topLevelWidgets();
            for (QWidget *top : tops) {
                auto box = qobject_cast<QMessageBox *>(top);
                if (!box || !box->isVisible() || detail::Expected(box))
                    continue;
                if (detail::Unexpected().text.isEmpty())
                    detail::Unexpected().text =
                        QStringLiteral("\"%1\": %2").arg(box->windowTitle(), box->text());
                box->reject();
            }
        });
        timer.start(10);
    }
    ~BoxGuard() { --detail::Unexpected().guards; }
    BoxGuard(const BoxGuard &) = delete;
    BoxGuard &operator=(const BoxGuard &) = delete;

    // A box was closed: the running test fails with its text (once).
    [[nodiscard]] static bool failed()
    {
        detail::TUnexpected &seen = detail::Unexpected();
        if (seen.text.isEmpty())
            return false;
        if (!seen.reported) {
            seen.reported = true;
            QTest::qFail(qPrintable(QStringLiteral("a message box the test did not expect: ") +
                                    seen.text),
                         __FILE__, __LINE__);
        }
        return true;
    }

private:
    QTimer timer;
};

// Runs the event loop until `done` is true or `timeoutMs` have passed, under
// a BoxGuard: a message box that nobody answers ends the wait at once, the
// test failed with the box's text, and the result is false. Each event is
// handled as it comes, `done` asked after each (QTest::qWaitFor sleeps 10 ms
// between its passes, which makes each exchange of a transfer 10 ms long);
// the guard's timer wakes the loop at least every 10 ms.
inline bool WaitFor(const std::function<bool()> &done, int timeoutMs = 60000)
{
    BoxGuard guard;
    const QDeadlineTimer deadline(timeoutMs);
    bool ended = done();
    while (!ended && detail::Unexpected().text.isEmpty() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ended = done();
    }
    return !BoxGuard::failed() && ended;
}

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

// Runs the event loop until `window` is the active window.
inline bool WaitActive(QWidget *window, int timeoutMs = 60000)
{
    return WaitFor([window] { return window->isActiveWindow(); }, timeoutMs);
}

// Runs the event loop until the window's start-up sequence has ended (a
// message box no answerer takes ends the wait, see WaitFor()).
inline bool WaitStartup(TMain &w, int timeoutMs = 60000)
{
    return WaitFor([&w]() { return !w.startupRunning(); }, timeoutMs);
}

// Runs the event loop until the window's Upload or Download has ended, its
// message closed.
inline bool WaitTransfer(TMain &w, int timeoutMs = 120000)
{
    return WaitFor([&w]() { return !w.transferRunning(); }, timeoutMs);
}

// Runs the event loop until `window` is shown on the screen.
inline bool WaitExposed(QWidget *window, int timeoutMs = 60000)
{
    return WaitFor([window] { return window->isVisible() && window->windowHandle() &&
                                     window->windowHandle()->isExposed(); },
                   timeoutMs);
}

// A main window started on the simulated reader and shown; null when start-up failed.
inline std::unique_ptr<TMain> StartMain(const TSimReader &sim)
{
    BoxGuard guard; // the constructor may show a box already
    auto w = std::make_unique<TMain>(TPortTable{sim.portName()});
    if (BoxGuard::failed() || !WaitStartup(*w) || w->quitRequested())
        return nullptr;
    w->show();
    if (!WaitExposed(w.get()))
        return nullptr;
    return w;
}

} // namespace testutil
