/*
 * Answers a wrong command line, --help, --version and stray arguments. ParseCommandLine() checks
 * them in that order and returns at the first that applies, so --help wins over --version and over
 * a stray argument. It prints but does not end the program; that is left to the caller, on a
 * status of 0 or more.
 */
#include "core/cmdline.h"

#include <QCoreApplication>

#include <cstdio>

void UsageError(const QString &message)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                 qPrintable(message));
}

QStringList Arguments(int argc, char *argv[])
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list.append(QString::fromLocal8Bit(argv[i]));
    return list;
}

int ParseCommandLine(QCommandLineParser &parser, const QStringList &arguments,
                     bool positionalAllowed, QString *message)
{
    if (!parser.parse(arguments)) {
        QString text = parser.errorText();
        // Keeps a full stop from ending up in front of the hint that is added next.
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
        text += QStringLiteral(" (see --help)");
        UsageError(text);
        if (message)
            *message = text;
        return kUsageError;
    }
    if (parser.isSet(QStringLiteral("help")) || parser.optionNames().contains(u"help-all")) {
        // Without an application object Qt cannot name the program itself.
        QString help = parser.helpText();
        const QString name = QCoreApplication::applicationName();
        help.replace(QStringLiteral("<executable_name>"), name);
        // The usage line may show the path given in `arguments` or the one the application object
        // reports, so both are replaced by the name.
        QStringList called = arguments.mid(0, 1);
        if (QCoreApplication::instance())
            called += QCoreApplication::arguments().mid(0, 1);
        for (const QString &first : called)
            help.replace(QStringLiteral("Usage: ") + first, QStringLiteral("Usage: ") + name);
        std::fputs(qPrintable(help), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    if (!positionalAllowed && !parser.positionalArguments().isEmpty()) {
        const QString text = QStringLiteral("unexpected argument '%1' (see --help)")
                                 .arg(parser.positionalArguments().constFirst());
        UsageError(text);
        if (message)
            *message = text;
        return kUsageError;
    }
    return -1;
}
