#include "frame_fixture.h"
#include "slideshow/scaling.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QMenuBar>
#include <QRegularExpression>

namespace {

// The requests the recording decoder has passed on so far, one line each:
// time, "check" or "decode", box, path.
QStringList requests(const QString &log)
{
    return QString::fromUtf8(read_file(log)).split('\n', Qt::SkipEmptyParts);
}

// The state and niceness of each process whose parent is parent: the
// decoder's workers.
QList<QPair<QChar, int>> children_states(qint64 parent)
{
    QList<QPair<QChar, int>> states;
    QDirIterator processes(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (processes.hasNext()) {
        const QString stat = QString::fromLatin1(read_file(processes.next() + QStringLiteral("/stat")));
        // The fields after the name, which ends at the last ')': state, ppid, ... niceness is the 17th.
        const QStringList fields = stat.mid(stat.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
        if (fields.size() > 16 && fields[1].toLongLong() == parent && fields[0] != QLatin1String("Z"))
            states.append({fields[0].at(0), fields[16].toInt()});
    }
    return states;
}

// The decoder parent: the child of ours that runs the decoder program.
qint64 decoder_parent_of_ours(const QString &program)
{
    QDirIterator processes(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (processes.hasNext()) {
        const QString dir = processes.next();
        const QString stat = QString::fromLatin1(read_file(dir + QStringLiteral("/stat")));
        const QStringList fields = stat.mid(stat.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
        if (fields.size() > 1 && fields[1].toLongLong() == QCoreApplication::applicationPid()
            && QFileInfo(dir + QStringLiteral("/exe")).symLinkTarget() == program)
            return QFileInfo(dir).fileName().toLongLong();
    }
    return -1;
}

// The recording decoder, copied into the fixture's folder and put in place
// of the real one: the path of its log of requests; empty if it could not be.
QString record_requests(FrameFixture &f)
{
    const QString decoder = f.dir.filePath("decoder");
    if (!QFile::copy(QStringLiteral(RECORDING_DECODER), decoder))
        return {};
    set_photo_decoder_program(decoder);
    return decoder + QStringLiteral(".log");
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void first_start_without_settings();
    void stored_settings_restored();
    void stored_geometry_data();
    void stored_geometry();
    void first_run_cancel_ends_without_saving();
    void empty_folders_ask_again();
    void stored_folder_without_photos_goes_to_dialog();
    void unreadable_folder_shows_error();
    void save_failure_keeps_old_file();
    void save_into_missing_folder_prints_line();
    void close_and_start_again_restores_modes();
    void bad_settings_file_replaced_by_proper_one();
    void first_photo_read_while_the_window_is_built_data();
    void first_photo_read_while_the_window_is_built();
    void neighbours_wait_for_the_first_photo();
    void move_while_the_start_up_tick_waits();
};

void TestStartup::first_start_without_settings()
{
    FrameFixture f;
    f.add_photos({"a.png", "b.png"});
    ModalScript script({ModalScript::choose(f.photos()), ModalScript::ok()});
    SebomPhotoFrame *frame = f.start();

    QCOMPARE(script.seen.value(0).kind, QStringLiteral("folder dialog"));
    QCOMPARE(script.seen.value(0).title, QStringLiteral("액자에 사용할 사진 폴더를 선택하세요"));
    QCOMPARE(f.root->windowTitle(), QStringLiteral("세봄 포토 프레임 v1.1"));
    QCOMPARE(frame->content_size(), QSize(500, 700));
    QCOMPARE(frame->label->size(), QSize(500, 700));
    QCOMPARE(frame->folder, f.photos());
    QCOMPARE(frame->image_files.size(), 2);
    QCOMPARE(frame->index, 1); // the first tick has moved on already
    QVERIFY(same_colour(f.shown_colour(), FrameFixture::colour(1)));
    QCOMPARE(f.saved().value("last_folder").toString(), f.photos());
    QCOMPARE(f.saved().value("show_help_on_start").toBool(true), false);

    // The background around a small photo is black.
    QImage screen = f.root->grab().toImage();
    QCOMPARE(screen.pixelColor(5, screen.height() - 5), QColor(Qt::black));

    // The help box still opens at this first start, by itself.
    QTRY_COMPARE(script.seen.size(), 2);
    QCOMPARE(script.seen[1].title, QStringLiteral("단축키 도움말"));
    QCOMPARE(script.seen[1].text, help_text());
}

void TestStartup::stored_settings_restored()
{
    FrameFixture f;
    f.add_photos({"a.png"});
    f.write_config({{"geometry", "600x720+30+40"}, {"delay", 1500.9}, {"topmost", "false"}, {"alpha_mode", 1},
                    {"borderless", true}, {"clock_visible", false}, {"fit_mode", "FILL"}});
    ModalScript script({});
    SebomPhotoFrame *frame = f.start();
    QCOMPARE(frame->content_size(), QSize(600, 720));
    QCOMPARE(f.root->pos(), QPoint(30, 40));
    QCOMPARE(frame->delay, 1500);
    QVERIFY(frame->topmost);
    QVERIFY(f.root->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(frame->alpha_mode);
    QCOMPARE(f.root->windowOpacity(), 0.8);
    QVERIFY(f.root->windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(!frame->clock_visible);
    QVERIFY(frame->clock_label->isHidden());
    QCOMPARE(frame->fit_mode, ScaleMode::Fit);
    QTest::qWait(400); // longer than the help box's delay
    QVERIFY(script.seen.isEmpty());
}

void TestStartup::stored_geometry_data()
{
    QTest::addColumn<QString>("geometry");
    QTest::addColumn<QSize>("content");
    QTest::newRow("too small raised to the minimum") << "0x0+0+0" << QSize(220, 300);
    QTest::newRow("not a geometry ignored") << "abc" << QSize(500, 700);
    QTest::newRow("negative size ignored") << "-5x-5" << QSize(500, 700);
    QTest::newRow("position only keeps the size") << "+15+25" << QSize(500, 700);
    QTest::newRow("taller than the desktop kept within it") << "300x5000+0+0" << QSize(300, -1);
}

void TestStartup::stored_geometry()
{
    QFETCH(QString, geometry);
    FrameFixture f;
    f.add_photos({"a.png"});
    f.write_config({{"geometry", geometry}});
    SebomPhotoFrame *frame = f.start();
    QFETCH(QSize, content);
    if (content.height() < 0) // as tall as the desktop allows, menu bar included
        content.setHeight(QGuiApplication::primaryScreen()->availableVirtualGeometry().height()
                          - (f.root->height() - frame->content_size().height()));
    QCOMPARE(frame->content_size(), content);
    QVERIFY(!frame->closing);
}

void TestStartup::first_run_cancel_ends_without_saving()
{
    FrameFixture f;
    ModalScript script({ModalScript::cancel(), ModalScript::ok()});
    SebomPhotoFrame *frame = f.start();
    QVERIFY(frame->closing);
    QVERIFY(!f.root->isVisible());
    QCOMPARE(script.seen.size(), 2);
    QCOMPARE(script.seen[1].kind, QStringLiteral("information"));
    QCOMPARE(script.seen[1].title, APP_TITLE);
    QCOMPARE(script.seen[1].text, QStringLiteral("사진 폴더가 선택되지 않아 프로그램을 종료합니다."));
    QVERIFY(!QFile::exists(f.config_path()));
    QVERIFY(!frame->slide_timer.isActive());
}

void TestStartup::empty_folders_ask_again()
{
    FrameFixture f;
    QDir(f.dir.path()).mkdir("empty");
    const QString empty = f.dir.filePath("empty");
    ModalScript script({ModalScript::choose(empty), ModalScript::ok(), ModalScript::choose(empty), ModalScript::ok(),
                        ModalScript::cancel(), ModalScript::ok()});
    SebomPhotoFrame *frame = f.start();
    QVERIFY(frame->closing);
    QStringList kinds;
    for (const SeenBox &box : script.seen)
        kinds << box.kind;
    QCOMPARE(kinds, (QStringList{"folder dialog", "warning", "folder dialog", "warning", "folder dialog", "information"}));
    QCOMPARE(script.seen[1].text,
             QStringLiteral("선택한 폴더에 지원되는 사진 파일이 없습니다.\n\n지원 형식: jpg, jpeg, png, bmp, webp"));
    QVERIFY(!QFile::exists(f.config_path()));
}

void TestStartup::stored_folder_without_photos_goes_to_dialog()
{
    FrameFixture f; // photos/ exists but is empty
    f.write_config();
    QDir(f.dir.path()).mkdir("other");
    save_picture(solid_picture(10, 10, Qt::red), f.dir.filePath("other/x.jpg"));
    ModalScript script({ModalScript::choose(f.dir.filePath("other"))});
    SebomPhotoFrame *frame = f.start();
    QCOMPARE(script.seen.size(), 1);
    QCOMPARE(script.seen[0].kind, QStringLiteral("folder dialog")); // no message about the stored folder first
    QCOMPARE(frame->folder, f.dir.filePath("other"));
}

void TestStartup::unreadable_folder_shows_error()
{
    FrameFixture f;
    f.add_photos({"a.png"});
    f.write_config();
    SebomPhotoFrame *frame = f.start();
    ModalScript script({ModalScript::ok()});
    QVERIFY(frame->load_images(f.dir.filePath("gone"))); // the box said, the frame runs on
    QCOMPARE(script.seen.size(), 1);
    QCOMPARE(script.seen[0].kind, QStringLiteral("critical"));
    QCOMPARE(script.seen[0].title, APP_TITLE);
    QVERIFY(script.seen[0].text.startsWith(QStringLiteral("사진 폴더를 읽을 수 없습니다.\n\n[Errno 2] No such file or directory: '")));
    QVERIFY(script.seen[0].text.contains(f.dir.filePath("gone")));
    QVERIFY(frame->image_files.isEmpty());
}

void TestStartup::save_failure_keeps_old_file()
{
    FrameFixture f;
    f.add_photos({"a.png"});
    f.write_config();
    SebomPhotoFrame *frame = f.start();
    const QByteArray before = f.config_bytes();
    // Something that is not a file stands where the save writes its temporary copy.
    QVERIFY(QDir().mkpath(f.config_path() + ".tmp-" + QString::number(QCoreApplication::applicationPid())));
    StdoutCapture out;
    frame->toggle_alpha();
    QStringList lines = out.lines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(QStringLiteral("설정 저장 실패: [Errno 21] Is a directory")), qPrintable(lines[0]));
    QCOMPARE(f.config_bytes(), before);
    QVERIFY(frame->alpha_mode); // the change itself stands
}

void TestStartup::save_into_missing_folder_prints_line()
{
    FrameFixture f;
    f.add_photos({"a.png"});
    f.root = std::make_unique<QMainWindow>();
    const QString nowhere = f.dir.filePath("missing/" + CONFIG_FILE);
    ModalScript script({ModalScript::choose(f.photos()), ModalScript::ok()});
    StdoutCapture out;
    f.frame = std::make_unique<SebomPhotoFrame>(f.root.get(), nowhere);
    f.frame->on_close();
    QStringList lines = out.lines();
    QCOMPARE(lines.size(), 2); // the first save after the folder choice, and the one at closing
    QVERIFY2(lines[0].startsWith(QStringLiteral("설정 저장 실패: [Errno 2] No such file or directory")), qPrintable(lines[0]));
    QVERIFY(f.frame->closing);
    QVERIFY(!f.root->isVisible());
}

void TestStartup::close_and_start_again_restores_modes()
{
    FrameFixture f;
    f.add_photos({"a.png", "b.png"});
    f.write_config({{"delay", 4000}});
    SebomPhotoFrame *frame = f.start();
    frame->toggle_alpha();
    frame->toggle_border();
    frame->toggle_topmost();
    f.root->move(77, 66);
    frame->set_content_size({420, 610});
    f.root->close(); // the window system's close request
    QVERIFY(frame->closing);
    QCOMPARE(f.saved().value("geometry").toString(), QStringLiteral("420x610+77+66"));

    f.stop();
    frame = f.start();
    QVERIFY(frame->alpha_mode && frame->borderless && frame->topmost);
    QCOMPARE(frame->delay, 4000);
    QCOMPARE(frame->content_size(), QSize(420, 610));
    QCOMPARE(f.root->pos(), QPoint(77, 66));
    QCOMPARE(frame->index, 1); // every start begins at the first photo and moves to the second
}

void TestStartup::bad_settings_file_replaced_by_proper_one()
{
    FrameFixture f;
    f.add_photos({"a.png"});
    write_file(f.config_path(), "\xEF\xBB\xBF{\"last_folder\": \"" + f.photos().toUtf8() + "\", \"zoom\": 2}");
    ModalScript script({ModalScript::choose(f.photos()), ModalScript::ok()});
    SebomPhotoFrame *frame = f.start();
    QCOMPARE(script.seen.value(0).kind, QStringLiteral("folder dialog")); // the BOM made it unreadable
    frame->on_close();
    QByteArray bytes = f.config_bytes();
    QVERIFY(bytes.startsWith("{\n  \"last_folder\": "));
    QVERIFY(!bytes.contains("zoom"));
    QVERIFY(bytes.endsWith("\"show_help_on_start\": false\n}"));
}

void TestStartup::first_photo_read_while_the_window_is_built_data()
{
    QTest::addColumn<bool>("stored");
    QTest::addColumn<bool>("command_line");
    QTest::addColumn<bool>("ahead");
    QTest::newRow("stored folder") << true << false << true;
    QTest::newRow("folder on the command line") << true << true << true;
    QTest::newRow("first start: only once the dialog has a folder") << false << false << false;
}

// With the folder and the window's size known from the settings, the folder
// is listed while the window is built and its first photo asked for as soon
// as the listing is in, before anything else, at the box the display then
// wants, so that one read serves it. A folder still to be chosen in the
// first-run dialog is read only after the choice.
void TestStartup::first_photo_read_while_the_window_is_built()
{
    QFETCH(bool, stored);
    QFETCH(bool, command_line);
    QFETCH(bool, ahead);
    FrameFixture f;
    f.add_photos({"a.png", "b.png", "c.png"});
    QDir(f.dir.path()).mkdir("other");
    QVERIFY(save_picture(solid_picture(300, 200, Qt::red), f.dir.filePath("other/x.png")));
    QVERIFY(save_picture(solid_picture(300, 200, Qt::blue), f.dir.filePath("other/y.png")));
    const QString decoder = f.dir.filePath("decoder");
    QVERIFY(QFile::copy(QStringLiteral(RECORDING_DECODER), decoder));
    set_photo_decoder_program(decoder);
    const QString log = decoder + QStringLiteral(".log");
    if (stored)
        f.write_config({{"geometry", "400x600+30+40"}});
    StartOptions options;
    if (command_line)
        options.folder = f.dir.filePath("other");
    const QString first = command_line ? f.dir.filePath("other/x.png") : f.photo("a.png");

    QStringList requests_at_dialog{"not asked"};
    ModalScript script({[&](const ModalScript::Shown &dialog) {
        requests_at_dialog = requests(log);
        ModalScript::choose(f.photos())(dialog);
    }});
    f.root = std::make_unique<QMainWindow>();
    f.frame = std::make_unique<SebomPhotoFrame>(f.root.get(), f.config_path(), options);
    SebomPhotoFrame *frame = f.frame.get();
    QVERIFY(!frame->closing);

    if (ahead) {
        // Its neighbour may be asked for on the other core at the same moment.
        const QStringList early = requests(log).mid(0, 2);
        QCOMPARE(early.filter(QStringLiteral(" decode ")).filter(QRegularExpression(
                     QStringLiteral(" %1$").arg(QRegularExpression::escape(first)))).size(), 1);
        QCOMPARE(script.seen.size(), 0);
    } else {
        QCOMPARE(requests_at_dialog, QStringList());
        QCOMPARE(script.seen.value(0).kind, QStringLiteral("folder dialog"));
    }
    // The first photo was decoded once, at the box of its display.
    const QSize box = target_box(frame->content_size(), frame->label->size()) * f.root->devicePixelRatioF();
    const QStringList all = requests(log);
    const QStringList decodes = all.filter(QLatin1Char(' ') + first).filter(QLatin1String(" decode "));
    QCOMPARE(decodes.size(), 1);
    QCOMPARE(decodes[0].section(' ', 1, 3),
             QStringLiteral("decode %1x%2 %3").arg(box.width()).arg(box.height()).arg(first));
    QCOMPARE(frame->index, 1); // the first tick moved on from it
}

// Nothing decoded ahead takes a core from the first photo: the photos beside
// it are asked for only once it has come. The start-up tick then asks for
// the photo it moves to at once and moves only when that photo is ready:
// meanwhile the first photo stays, at full opacity, so the tick's fade never
// holds at its middle. The photo it moves to is not asked for again.
void TestStartup::neighbours_wait_for_the_first_photo()
{
    FrameFixture f;
    f.add_photos({"a_slow.png", "b_slow.png", "c_spin.png"});
    const QString log = record_requests(f);
    QVERIFY(!log.isEmpty());
    f.write_config({{"geometry", "400x600+30+40"}, {"delay", 600000}});
    const auto decodes_of = [&](const char *name) {
        return requests(log).filter(QStringLiteral(" decode ")).filter(QLatin1String(name));
    };

    // Looked at while the photo the tick moves to is decoded (it takes the
    // slow photos' wait): the colour shown, the window's opacity, and the
    // workers: the one decoding the photo on the other side, which keeps
    // the processor busy, is paused meanwhile.
    QList<QPair<QColor, double>> meanwhile;
    QList<QPair<QChar, int>> workers_meanwhile;
    const QString program = QFileInfo(f.dir.filePath("decoder")).canonicalFilePath();
    QTimer look;
    connect(&look, &QTimer::timeout, [&] {
        const auto *label = f.root ? qobject_cast<QLabel *>(f.root->centralWidget()) : nullptr;
        if (!label || decodes_of("b_slow.png").isEmpty() || meanwhile.size() >= 40)
            return;
        const QImage shown = label->pixmap().toImage();
        meanwhile.append({shown.isNull() ? QColor() : shown.pixelColor(shown.width() / 2, shown.height() / 2),
                          f.root->windowOpacity()});
        workers_meanwhile += children_states(decoder_parent_of_ours(program));
    });
    look.start(20);
    f.root = std::make_unique<QMainWindow>();
    f.frame = std::make_unique<SebomPhotoFrame>(f.root.get(), f.config_path());
    SebomPhotoFrame *frame = f.frame.get();
    QVERIFY(!frame->closing);
    look.stop();

    // The worker decoding the photo on the other side notes its request only
    // once it reads it, which a worker paused the moment it started does
    // only after the pause.
    QTRY_COMPARE_WITH_TIMEOUT(decodes_of("c_spin.png").size(), 1, 20000);
    const QStringList asked = requests(log);
    const QStringList first = decodes_of("a_slow.png");
    const QStringList beside = decodes_of("b_slow.png");
    const QStringList other_side = decodes_of("c_spin.png");
    QCOMPARE(first.size(), 1);
    QCOMPARE(beside.size(), 1);
    QCOMPARE(other_side.size(), 1);
    // A slow photo's decode takes 6 s from its request: the neighbours were
    // asked for only after the first photo's answer.
    const qint64 asked_first = first[0].section(' ', 0, 0).toLongLong();
    for (const QString &neighbour : {beside[0], other_side[0]})
        QVERIFY2(neighbour.section(' ', 0, 0).toLongLong() - asked_first >= 5900, qPrintable(asked.join('\n')));
    // While the tick's photo was decoded the first one stayed, not faded.
    QVERIFY(meanwhile.size() >= 10);
    for (const auto &[colour, opacity] : std::as_const(meanwhile)) {
        QVERIFY2(same_colour(colour, FrameFixture::colour(0)), qPrintable(colour.name()));
        QCOMPARE(opacity, 1.0);
    }
    QVERIFY2(workers_meanwhile.contains(QPair<QChar, int>('T', 10)),
             qPrintable(QStringLiteral("no worker decoding ahead was seen paused")));
    QCOMPARE(frame->index, 1);
    QVERIFY(same_colour(f.shown_colour(), FrameFixture::colour(1)));
    QCOMPARE(decodes_of("b_slow.png").size(), 1);
}

// A move made while the start-up tick waits for its photo stands in for
// the tick's own: the slideshow stays where the user went, rather than
// moving on from there at once.
void TestStartup::move_while_the_start_up_tick_waits()
{
    FrameFixture f;
    f.add_photos({"a.png", "b_slow.png", "c.png"});
    const QString log = record_requests(f);
    QVERIFY(!log.isEmpty());
    f.write_config({{"geometry", "400x600+30+40"}, {"delay", 600000}});

    // ← once the tick's photo is being decoded: back to the last photo.
    bool pressed = false;
    QTimer look;
    connect(&look, &QTimer::timeout, [&] {
        if (pressed || !f.root || requests(log).filter(QStringLiteral(" decode ")).filter("b_slow.png").isEmpty())
            return;
        pressed = true;
        QCoreApplication::postEvent(f.root.get(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier));
    });
    look.start(20);
    f.root = std::make_unique<QMainWindow>();
    f.frame = std::make_unique<SebomPhotoFrame>(f.root.get(), f.config_path());
    look.stop();
    SebomPhotoFrame *frame = f.frame.get();
    QVERIFY(pressed);
    QCOMPARE(frame->index, 2);
    QVERIFY(same_colour(f.shown_colour(), FrameFixture::colour(2)));
    // The next tick comes after the whole interval, as after any tick.
    QVERIFY(frame->slide_timer.isActive());
    QVERIFY(frame->slide_timer.remainingTime() > 500000);
}

QTEST_MAIN(TestStartup)
#include "test_startup.moc"
