// render_photo over a folder of damaged, disguised and unusual files: each is
// shown as the picture it holds or refused with a clear reason, and no
// display takes long.

#include "bad_photos.h"
#include "decoder/loaders/photo_decoder.h"

#include <QElapsedTimer>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

class TestBadPhotos : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QByteArray folder;
    QList<BadPhoto> table = bad_photo_table();

    QByteArray path_of(const BadPhoto &entry) const { return folder + '/' + entry.name; }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        folder = QFile::encodeName(dir.path()) + "/photos";
        QString error = make_bad_photo_folder(QFile::decodeName(folder));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The script and the table name the same files.
        QList<QByteArray> expected;
        for (const BadPhoto &entry : table)
            expected.append(entry.name);
        QCOMPARE(folder_entries(folder), expected);
    }

    void cleanupTestCase() { remove_tree(folder); }

    void each_file_is_shown_or_refused_data()
    {
        QTest::addColumn<int>("row");
        for (int i = 0; i < table.size(); ++i)
            QTest::newRow(table[i].what) << i;
    }

    void each_file_is_shown_or_refused()
    {
        QFETCH(int, row);
        const BadPhoto &entry = table[row];
        const QSize box(400, 400);

        QElapsedTimer timer;
        timer.start();
        RenderedPhoto fit = render_photo(path_of(entry), box, ScaleMode::Fit);
        const qint64 fit_ms = timer.restart();
        RenderedPhoto fill = render_photo(path_of(entry), QSize(64, 48), ScaleMode::Fill);
        const qint64 fill_ms = timer.elapsed();
        qInfo("%-48s fit %5lld ms, fill %5lld ms: %s", entry.what, fit_ms, fill_ms,
              qPrintable(fit.error.isEmpty() ? QStringLiteral("shown") : fit.error));
        // Well within the one second a display may take, with room for a slow machine.
        QCOMPARE_LT(fit_ms, 3000);
        QCOMPARE_LT(fill_ms, 3000);

        if (!entry.shown()) {
            QVERIFY(fit.image.isNull());
            QCOMPARE(fit.error.left(entry.error.size()), entry.error);
            QVERIFY(fill.image.isNull());
            QCOMPARE(fill.error.left(entry.error.size()), entry.error);
            return;
        }
        QCOMPARE(fit.error, QString());
        QCOMPARE(fit.image.format(), QImage::Format_RGB888);
        QSize size = fit.image.size();
        if (entry.size.width() <= box.width() && entry.size.height() <= box.height()) {
            QCOMPARE(size, entry.size);
        } else {
            // The wide photos here fill the box's width and keep their shape.
            QCOMPARE(size.width(), box.width());
            QCOMPARE_LE(std::abs(size.height() - entry.size.height() * box.width() / entry.size.width()), 1);
        }
        QColor left = fit.image.pixelColor(size.width() / 4, size.height() / 2);
        QColor right = fit.image.pixelColor(size.width() * 3 / 4, size.height() / 2);
        QVERIFY2(colour_near(left, entry.left), qPrintable(colour_text(left) + " instead of " + colour_text(entry.left)));
        QVERIFY2(colour_near(right, entry.right),
                 qPrintable(colour_text(right) + " instead of " + colour_text(entry.right)));

        QCOMPARE(fill.error, QString());
        QCOMPARE(fill.image.size(), QSize(64, 48));
    }

    void damaged_photo_is_refused_every_time_data()
    {
        QTest::addColumn<int>("row");
        // The photos whose damage only the decoder itself finds.
        for (QByteArray name : {"03-cut-in-half.jpg", "04-bad-crc.png", "05-truncated-idat.png",
                                "08-noise-cut-in-half.png", "50-cut-short.webp"}) {
            auto entry = std::find_if(table.begin(), table.end(), [&](const BadPhoto &e) { return e.name == name; });
            QVERIFY(entry != table.end());
            QTest::newRow(entry->what) << int(entry - table.begin());
        }
    }

    // The damage in these shows only while libvips decodes, on its worker
    // threads. Every time, the answer must be the same refusal, with no text
    // left over from an earlier photo.
    void damaged_photo_is_refused_every_time()
    {
        QFETCH(int, row);
        const BadPhoto &entry = table[row];
        int times_shown = 0;
        QSet<QString> errors;
        for (int i = 0; i < 500; ++i) {
            for (auto [box, mode] : {std::pair{QSize(400, 400), ScaleMode::Fit}, {QSize(64, 48), ScaleMode::Fill}}) {
                RenderedPhoto photo = render_photo(path_of(entry), box, mode);
                if (!photo.image.isNull())
                    ++times_shown;
                else
                    errors.insert(photo.error);
            }
        }
        QCOMPARE(times_shown, 0);
        QCOMPARE(errors, QSet<QString>{entry.error});
    }
};

int main(int argc, char *argv[])
{
    // Unless told otherwise, libvips runs a worker thread per core, and with
    // several it has handed back damaged PNGs as if whole. Ask for sixteen, as
    // a large desktop would get: only what the program itself sets may count.
    qputenv("VIPS_CONCURRENCY", "16");
    QCoreApplication app(argc, argv);
    init_photo_decoder(argv[0]);
    TestBadPhotos test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_bad_photos.moc"
