// The slideshow run through a folder where damaged, disguised and unusual
// files sit among good photos: every photo that can be shown is, every other
// file costs exactly one line on standard output and is passed over, and the
// program still answers keys and its timer at the end.

#include "bad_photos.h"
#include "shell/photo_frame.h"
#include "contract/photo_types.h"
#include "support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>

// A check made in a helper ends the test function when it fails, as one made
// in the function itself would.
#define CHECK(call)                                                                                                    \
    do {                                                                                                               \
        call;                                                                                                          \
        if (QTest::currentTestFailed())                                                                                \
            return;                                                                                                    \
    } while (false)

namespace {

const QString FAILED = QStringLiteral("이미지 표시 실패: ");
const QString NOTHING_TO_SHOW = QStringLiteral("표시할 수 있는 사진이 없습니다.");

// An hour between ticks: the test moves the slideshow itself.
constexpr int QUIET_DELAY_MS = 3'600'000;

qsizetype next_shown(const QList<BadPhoto> &table, qsizetype from)
{
    qsizetype i = from;
    do
        i = (i + 1) % table.size();
    while (!table[i].shown() && i != from);
    return i;
}

// Qt's own warnings (the offscreen platform cannot make a window
// translucent) go to standard error, so that standard output holds only the
// program's lines.
void qt_message_to_stderr(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

class TestBadPhotoSlideshow : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QByteArray folder;
    QString config_path;

    QString line_start(const BadPhoto &entry) const
    {
        return FAILED + QFile::decodeName(folder) + QLatin1Char('/') + entry.printed + QLatin1Char(' ') + entry.error;
    }

    // What passing over these files must print: one line each, in order.
    void compare_lines(const QStringList &lines, const QList<BadPhoto> &expected)
    {
        QStringList wanted;
        for (const BadPhoto &entry : expected)
            wanted.append(line_start(entry));
        if (lines.size() != wanted.size()) {
            for (const QString &line : lines)
                qInfo("printed: %s", qPrintable(line));
        }
        QCOMPARE(lines.size(), wanted.size());
        for (qsizetype i = 0; i < lines.size(); ++i)
            QCOMPARE(lines[i].left(wanted[i].size()), wanted[i]);
    }

    void compare_shown(SebomPhotoFrame &frame, const BadPhoto &entry)
    {
        QPixmap pixmap = frame.label->pixmap();
        QCOMPARE(pixmap.cacheKey(), frame.current_image.cacheKey());
        QSize size = pixmap.size();
        QSize area = frame.label->size();
        if (entry.size.width() <= area.width() && entry.size.height() <= area.height()) {
            QCOMPARE(size, entry.size);
        } else {
            // Fitted to the photo area's width, its shape kept.
            QCOMPARE(size.width(), area.width());
            QCOMPARE_LE(std::abs(size.height() - entry.size.height() * area.width() / entry.size.width()), 1);
        }
        QImage image = pixmap.toImage();
        QColor left = image.pixelColor(size.width() / 4, size.height() / 2);
        QColor right = image.pixelColor(size.width() * 3 / 4, size.height() / 2);
        QVERIFY2(colour_near(left, entry.left), qPrintable(colour_text(left) + " instead of " + colour_text(entry.left)));
        QVERIFY2(colour_near(right, entry.right),
                 qPrintable(colour_text(right) + " instead of " + colour_text(entry.right)));
    }

    void write_settings()
    {
        QJsonObject settings{{"last_folder", QFile::decodeName(folder)},
                             {"show_help_on_start", false},
                             {"delay", QUIET_DELAY_MS}};
        write_file(config_path, QJsonDocument(settings).toJson());
    }

    QtMessageHandler test_log = nullptr;

private slots:
    void initTestCase() { test_log = qInstallMessageHandler(qt_message_to_stderr); }
    void cleanupTestCase() { qInstallMessageHandler(test_log); }

    void init()
    {
        QVERIFY(dir.isValid());
        folder = QFile::encodeName(dir.path()) + "/photos";
        config_path = dir.filePath(QStringLiteral("settings.json"));
        QString error = make_bad_photo_folder(QFile::decodeName(folder));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        write_settings();
    }

    void cleanup()
    {
        remove_tree(folder);
        QFile::remove(config_path);
    }

    void every_good_photo_is_shown_and_every_bad_one_skipped()
    {
        const QList<BadPhoto> table = bad_photo_table();

        QMainWindow root;
        std::unique_ptr<SebomPhotoFrame> frame;
        {
            StdoutCapture out;
            frame = std::make_unique<SebomPhotoFrame>(&root, config_path);
            CHECK(compare_lines(out.lines(), {}));
        }
        QVERIFY(!frame->closing);
        QCOMPARE(frame->image_files.size(), table.size());
        for (qsizetype i = 0; i < table.size(); ++i)
            QCOMPARE(frame->image_files[i], folder + '/' + table[i].name);
        // Start-up showed the first photo, and its first tick moved to the second.
        QCOMPARE(frame->index, 1);
        CHECK(compare_shown(*frame, table[1]));

        const qsizetype start = frame->index;
        qint64 slowest_per_file = 0;
        do {
            const qsizetype from = frame->index;
            const qsizetype to = next_shown(table, from);
            const qint64 before = frame->label->pixmap().cacheKey();
            QList<BadPhoto> skipped;
            for (qsizetype i = (from + 1) % table.size(); i != to; i = (i + 1) % table.size())
                skipped.append(table[i]);

            StdoutCapture out;
            QElapsedTimer timer;
            timer.start();
            frame->next_image();
            const qint64 ms = timer.elapsed();
            const QStringList lines = out.lines();

            const qint64 per_file = ms / (skipped.size() + 1);
            slowest_per_file = std::max(slowest_per_file, per_file);
            qInfo("%-46s %5lld ms, passing over %lld: %lld ms a file, fade included", table[to].what, ms,
                  qlonglong(skipped.size()), per_file);
            CHECK(compare_lines(lines, skipped));
            QCOMPARE(QString(table[frame->index].what), QString(table[to].what));
            QVERIFY(frame->label->pixmap().cacheKey() != before);
            CHECK(compare_shown(*frame, table[to]));
            // Each file costs its fade and its decoding; well under a second
            // each, with room for a slow machine.
            QCOMPARE_LT(per_file, 3000);
        } while (frame->index != start);
        qInfo("slowest: %lld ms a file", slowest_per_file);

        // Still answering: a key moves on over the bad files after it,
        const qsizetype after_key = next_shown(table, start);
        QList<BadPhoto> skipped(table.begin() + start + 1, table.begin() + after_key);
        {
            StdoutCapture out;
            QTest::keyClick(&root, Qt::Key_Right);
            CHECK(compare_lines(out.lines(), skipped));
        }
        QCOMPARE(frame->index, after_key);
        CHECK(compare_shown(*frame, table[after_key]));

        // the slideshow's own timer still ticks,
        const qsizetype after_tick = next_shown(table, after_key);
        {
            StdoutCapture out;
            frame->slide_timer.start(10);
            QTRY_COMPARE_WITH_TIMEOUT(frame->index, after_tick, 20'000);
            CHECK(compare_lines(out.lines(), QList<BadPhoto>(table.begin() + after_key + 1, table.begin() + after_tick)));
        }
        CHECK(compare_shown(*frame, table[after_tick]));

        // and Escape closes the program and keeps the folder for next time.
        QTest::keyClick(&root, Qt::Key_Escape);
        QVERIFY(frame->closing);
        QJsonObject saved = QJsonDocument::fromJson(read_file(config_path)).object();
        QCOMPARE(saved.value("last_folder").toString(), QFile::decodeName(folder));
    }

    void folder_of_only_bad_files_shows_a_text_and_stops_skipping()
    {
        QList<BadPhoto> bad;
        for (const BadPhoto &entry : bad_photo_table()) {
            if (entry.shown())
                remove_tree(folder + '/' + entry.name);
            else
                bad.append(entry);
        }

        QMainWindow root;
        std::unique_ptr<SebomPhotoFrame> frame;
        QStringList lines;
        {
            StdoutCapture out;
            frame = std::make_unique<SebomPhotoFrame>(&root, config_path);
            lines = out.lines();
        }
        QVERIFY(!frame->closing);
        // One pass over the folder, a line for each file; then the first tick
        // tries one more photo, and only one.
        CHECK(compare_lines(lines, bad + QList<BadPhoto>{bad[0]}));
        QCOMPARE(frame->label->text(), NOTHING_TO_SHOW);
        QVERIFY(frame->label->pixmap().isNull());

        StdoutCapture out;
        QElapsedTimer timer;
        timer.start();
        frame->next_image();
        qint64 ms = timer.elapsed();
        CHECK(compare_lines(out.lines(), {bad[1]}));
        QCOMPARE(frame->index, 1);
        QCOMPARE_LT(ms, 3000);

        QTest::keyClick(&root, Qt::Key_Escape);
        QVERIFY(frame->closing);
    }
};

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    set_photo_decoder_program(QStringLiteral(SEBOM_DECODER));
    TestBadPhotoSlideshow test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_bad_photo_slideshow.moc"
