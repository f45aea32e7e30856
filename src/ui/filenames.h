#pragma once

// File names given as bytes. A name on the command line is bytes, not always
// UTF-8, while the program's file functions name files in UTF-8: a byte that
// is not part of UTF-8 would become U+FFFD and name another file. Such a byte
// is kept in the name as the character U+DC80 + byte (as Python's
// "surrogateescape" keeps it), and the file is then reached through a path
// of its own (TNamePath).

#include <QByteArray>
#include <QString>
#include <QStringList>

// Bytes as a name: UTF-8, and every other byte kept.
[[nodiscard]] QString KeptName(const QByteArray &bytes);
// The arguments of main() as names, each byte as given.
[[nodiscard]] QStringList ProgramArguments(int argc, char *argv[]);
// Whether `name` keeps a byte that is not UTF-8.
[[nodiscard]] bool HasKeptBytes(const QString &name);
// The bytes `name` stands for.
[[nodiscard]] QByteArray NameBytes(const QString &name);
// `name` to be shown: a kept byte as U+FFFD.
[[nodiscard]] QString ShownName(const QString &name);
// `name` made absolute against the current folder (its bytes as they are) and
// cleaned of "." and "..", as QFileInfo::absoluteFilePath makes it.
[[nodiscard]] QString AbsoluteName(const QString &name);

// A path through which the program's file functions reach the file `name`
// while this lives: `name` itself when it keeps no byte, otherwise the
// process's own link to the file (/proc/self/fd/N), which the file functions
// follow to the file's bytes. Nothing is opened to reach a name: not a
// device, not a FIFO. With `create`, a name that does not exist is made an
// empty regular file first (a trace, a save to a file gone since).
class TNamePath
{
public:
    explicit TNamePath(const QString &name, bool create = false);
    ~TNamePath();
    TNamePath(const TNamePath &) = delete;
    TNamePath &operator=(const TNamePath &) = delete;

    [[nodiscard]] bool ok() const { return error == 0; }
    // The path to use; empty when !ok().
    [[nodiscard]] const QString &path() const { return reach; }
    // The system's error number when the name could not be reached.
    [[nodiscard]] int errorNumber() const { return error; }

private:
    QString reach;
    int fd = -1;
    int error = 0;
};
