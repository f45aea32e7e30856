#pragma once

// kdxctl's standard streams, every write to them checked: the first failure
// of each is kept, and the run ends as a file error.

#include <QByteArray>
#include <QString>

#include <cstdio>

// Makes the standard streams safe to write to, before anything else is
// opened: a closed one gets a stand-in on which every write fails, so that no
// port or file takes its place, and SIGPIPE no longer ends the program (the
// failed write is reported instead).
void PrepareStandardStreams();

// Writes `bytes` to standard output or standard error, keeping a failure.
void Put(std::FILE *stream, const QByteArray &bytes);
// One line of data on standard output; control characters (in a name) are
// written in printable form ("<LF>").
void Out(const QString &line);
// One line on standard error, after the program's name, likewise.
void Err(const QString &line);

// Flushes standard output; false when anything written to it failed.
bool FlushOut();

// Flushes standard error; true when anything written to it was lost, and
// then what that is, as the JSON object says it, in `what`.
[[nodiscard]] bool ErrorStreamFailed(QString &what);

// Flushes and closes standard output and checks standard error: a failed
// write on either makes `status` the file error (said on standard error while
// it works). Returns the program's exit status.
int FinishOutput(int status);
