// The cost of a setup as text: reading a whole TOML or JSON setup from its
// file, checking it and packing it into the 80 bytes, and writing one, beside
// reading the same setup from a .KDX file, and beside one exchange with the
// reader at 9600 baud. Medians of batches; one batch is warm-up.

#include "benchutil.h"
#include "core/setupfile.h"
#include "core/textsetup.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

constexpr int kBatches = 15;
constexpr int kPerBatch = 200;

// Microseconds per call of `work`, the median of the batches.
double MicrosPerCall(const std::function<bool()> &work)
{
    std::vector<double> batches;
    for (int b = 0; b <= kBatches; ++b) {
        const auto t0 = bench::Clock::now();
        for (int i = 0; i < kPerBatch; ++i)
            if (!work()) {
                std::fprintf(stderr, "bench_textsetup: a call failed\n");
                std::exit(1);
            }
        if (b > 0)
            batches.push_back(bench::SecondsSince(t0) * 1e6 / kPerBatch);
    }
    return bench::Median(batches);
}

// A setup like a shop's: every kind of setting in use, code names in both
// interface fields and card characters, bytes after an ending zero.
TConfigImage ShopImage()
{
    const int bytes[kImageSize] = {10, 34, 65, 0, 66, 0,   9,  0,  0, 0,  13, 0, 0, 0,  114, 10,
                                   40, 59, 0,  0, 0,  133, 0,  0,  0, 61, 0,  0, 0, 88, 0,   0,
                                   0,  0,  0,  0, 0,  0,   18, 96, 0, 0,  0,  0, 5, 0,  0,   0,
                                   0,  0,  0,  0, 0,  0,   0,  0,  0, 0,  0,  0, 0, 0,  0,   0,
                                   0,  0,  0,  0, 0,  0,   0,  0,  0, 0,  0,  0, 0, 0,  0,   1};
    TConfigImage image{};
    for (int a = 0; a < kImageSize; ++a)
        image[a] = quint8(bytes[a]);
    return image;
}

bool Save(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const TConfigImage image = ShopImage();
    const QString kdx = dir.filePath(QStringLiteral("shop.KDX"));
    const QString toml = dir.filePath(QStringLiteral("shop.toml"));
    const QString json = dir.filePath(QStringLiteral("shop.json"));
    const QByteArray tomlText = ExportToml(image, TInterface::KbdWedge, QStringLiteral("shop"));
    if (!WriteSetupFile(kdx, image).ok || !Save(toml, tomlText) ||
        !Save(json, QJsonDocument(ExportJsonSettings(image, TInterface::KbdWedge)).toJson())) {
        std::fprintf(stderr, "bench_textsetup: cannot write the setups\n");
        return 1;
    }

    const double readKdx = MicrosPerCall([&] {
        TConfigImage got{};
        return ReadSetupFile(kdx, got).ok && got == image;
    });
    auto readText = [&](const QString &path) {
        return MicrosPerCall([&] {
            QByteArray text;
            bool more = false;
            QString error;
            if (!ReadFileStart(path, 1024 * 1024, text, more, error))
                return false;
            const std::optional<TTextSetup> s =
                ParseTextSetup(text, path, TInterface::KbdWedge, nullptr);
            return s && s->complete() && s->image() == image;
        });
    };
    const double readToml = readText(toml);
    const double readJson = readText(json);
    const double parseOnly = MicrosPerCall([&] {
        const std::optional<TTextSetup> s =
            ParseTextSetup(tomlText, toml, TInterface::KbdWedge, nullptr);
        return s && s->image() == image;
    });
    // A text far beyond any setup, refused before the TOML library reads it.
    QByteArray deep = "a";
    for (int i = 1; i < 50000; ++i)
        deep += ".a";
    deep += " = 1\n";
    const double refuseDeep = MicrosPerCall([&] {
        TTextError error;
        return !ParseTextSetup(deep, toml, TInterface::KbdWedge, &error) && error.line == 1;
    });
    const double exportToml = MicrosPerCall(
        [&] { return !ExportToml(image, TInterface::KbdWedge, QStringLiteral("shop")).isEmpty(); });

    // One exchange: "8000" + address + CR out, two digits and CR back.
    const double exchange = 10 * bench::kCharSeconds * 1e6;
    std::printf("A whole text setup is %lld bytes of TOML; the .KDX file %lld bytes.\n",
                qlonglong(tomlText.size()), qlonglong(SetupText(image).size()));
    std::printf("Parse and pack of the TOML text alone, from memory: %.1f us.\n", parseOnly);
    std::printf("A key of 50,000 parts (%lld bytes) refused unread: %.1f us.\n",
                qlonglong(deep.size()), refuseDeep);
    const QString kdxRef =
        QStringLiteral("reading the .KDX file %1 us").arg(bench::Fixed(readKdx, 1));
    bench::Row(QStringLiteral("Text setup: read, parse and pack a whole TOML file"),
               QStringLiteral("%1 us").arg(bench::Fixed(readToml, 1)), kdxRef,
               bench::Fixed(readToml / readKdx, 1));
    bench::Row(QStringLiteral("Text setup: read, parse and pack a whole JSON file"),
               QStringLiteral("%1 us").arg(bench::Fixed(readJson, 1)), kdxRef,
               bench::Fixed(readJson / readKdx, 1));
    bench::Row(QStringLiteral("Text setup: write a whole one as TOML (export)"),
               QStringLiteral("%1 us").arg(bench::Fixed(exportToml, 1)), kdxRef,
               bench::Fixed(exportToml / readKdx, 1));
    bench::Row(QStringLiteral("Text setup: TOML file read, parsed, packed / one exchange"),
               QStringLiteral("%1 us").arg(bench::Fixed(readToml, 1)),
               QStringLiteral("one exchange at 9600 baud %1 us").arg(bench::Fixed(exchange, 0)),
               bench::Fixed(readToml / exchange, 3), QStringLiteral("<= 0.1"),
               bench::Met(readToml / exchange <= 0.1));
    return 0;
}
