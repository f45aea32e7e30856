#pragma once

// The line trace for the help desk: every command sent to a reader and every
// reply received from one, per port, with the time in milliseconds since the
// trace began (the program's start), in printable form. TComm writes it where
// the characters go out and come in; nothing is traced unless a trace is open.

#include <QByteArray>
#include <QString>

// Characters in printable form: "ERROR<CR>", control characters as <LF>,
// <0x07>.
[[nodiscard]] QString Printable(const QByteArray &bytes);

namespace trace {

// Starts the trace into `path` ("-": standard error), replacing the file.
// False, with the reason in `error`, when it cannot be written.
[[nodiscard]] bool Open(const QString &path, QString *error = nullptr);
// Ends the trace (flushes and closes the file). False when a write or the
// close failed, with the reason in `error`.
bool Close(QString *error = nullptr);
[[nodiscard]] bool Enabled();

// "> TEXT": characters written to `port`.
void Sent(const QString &port, const QByteArray &bytes);
// "< TEXT": characters read from `port`; `note`, if any, follows in brackets
// ("(so far)", "(discarded)").
void Received(const QString &port, const QByteArray &bytes, const char *note = nullptr);
// "- TEXT": what happened to the port (opened, closed, the line failed).
void Event(const QString &port, const QString &text);

} // namespace trace
