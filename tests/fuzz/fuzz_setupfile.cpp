// libFuzzer target: setup-file text, through ParseSetupText and ReadSetupFile.
#include "fuzzchecks.h"

#include <QDir>
#include <QHashFunctions>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace {

QString Scratch()
{
    static const QString path = [] {
        const QString p = QDir::temp().filePath(QStringLiteral("kdx-fuzz-%1.kdx").arg(::getpid()));
        std::atexit([] {
            QFile::remove(QDir::temp().filePath(QStringLiteral("kdx-fuzz-%1.kdx").arg(::getpid())));
        });
        return p;
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    // Reading 64 KiB of blanks through the instrumented parser is slow, so
    // one text in 64 (by a hash the mutator cannot steer) also goes through
    // a file; tst_fuzzregressions sends every stored input that way.
    const bool viaFile = qHash(text, 0x4b4458) % 64 == 0;
    const QString problem = fuzzchecks::CheckSetupText(text, viaFile ? Scratch() : QString());
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "property broken: %s\n", qPrintable(problem));
        std::abort();
    }
    return 0;
}
