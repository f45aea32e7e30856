#pragma once

#include "core/setupfile.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <functional>
#include <memory>

// How the simulated reader misbehaves. Defaults: a well-behaved reader.
struct TSimFaults {
    int silentFrom = -1;       // no reply to reads/writes of this address and above (-1: never)
    int delayMs = 0;           // each reply starts this late
    bool lowerCase = false;    // hex replies in lower case
    bool garble = false;       // replies with one character changed
    bool lengthen = false;     // replies with one character too many
    QByteArray noise;          // sent before each reply
    bool paced = false;        // the line paced at 9600 baud both ways, 10 bit times a character
    int hangUpAfter = -1;      // the line closes when this many commands were received;
                               // the last of them is not answered (-1: never)
    bool errorAll = false;     // "ERROR" to every command
    QByteArray replyText;      // when not empty: the reply to every command, as it stands
    bool errorOnClose = false; // "ERROR" to the closing command 8400 only
    bool operator==(const TSimFaults &) const = default;
};

// A reader in configuration mode on a pseudo-terminal. It runs on its own
// thread, so it answers whatever the program's thread is doing.
class TSimReader
{
public:
    TSimReader();
    ~TSimReader();
    TSimReader(const TSimReader &) = delete;
    TSimReader &operator=(const TSimReader &) = delete;

    // Opens a new pseudo-terminal (or serves `device`) with an empty log;
    // false on failure.
    [[nodiscard]] bool start(const QString &device = QString());
    void stop();

    // Path of the pseudo-terminal's slave side: the port the program opens.
    [[nodiscard]] QString portName() const;

    void setImage(const TConfigImage &image);
    [[nodiscard]] TConfigImage image() const;
    void setFaults(const TSimFaults &faults);
    [[nodiscard]] TSimFaults faults() const;

    // Every command received, without its CR, in order.
    [[nodiscard]] QStringList log() const;
    void clearLog();
    // Waits (without an event loop of the caller's) until `n` commands are logged.
    bool waitForCommands(int n, int timeoutMs);

    // Writes raw characters on the line at once (noise, late tails).
    void sendRaw(const QByteArray &bytes);
    // Closes the line as a reader that is unplugged. The program's side of the
    // line sees the hang-up; the simulator answers nothing more until start().
    void hangUp();
    [[nodiscard]] bool hungUp() const;

    // Called for each command logged (from the simulator's thread).
    void setLogSink(std::function<void(const QString &)> sink);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
