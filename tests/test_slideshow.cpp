#include "frame_fixture.h"

#include "slideshow/fade_shape.h"

#include <QKeyEvent>

class TestSlideshow : public QObject
{
    Q_OBJECT
private slots:
    void first_photo_at_window_size_data();
    void first_photo_at_window_size();
    void wrapping_data();
    void wrapping();
    void fade_opacities_data();
    void fade_opacities();
    void translucency_switched_during_fade();
    void close_during_fade();
    void close_during_first_fade_of_start_up();
    void move_inside_fade_shows_the_latest();
    void neighbours_asked_for_after_the_first_fade_in_step();
    void held_key_nests_fades_boundedly();
    void damaged_photo_skipped();
    void photo_decoded_ahead_checked_against_its_file_data();
    void photo_decoded_ahead_checked_against_its_file();
    void mode_change_drops_photos_decoded_ahead();
    void nothing_showable_stops();
    void toggle_fit_mode_redraws_and_saves();
    void menu_folder_choice();
    void interval_changes_data();
    void interval_changes();
    void tick_chain();
    void pause_and_empty_list_keep_ticking();
};

void TestSlideshow::first_photo_at_window_size_data()
{
    QTest::addColumn<QSize>("photo");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QSize>("shown");
    QTest::newRow("small photo fit stays small") << QSize(100, 100) << "fit" << QSize(100, 100);
    QTest::newRow("landscape fit to width") << QSize(800, 600) << "fit" << QSize(500, 375);
    QTest::newRow("small photo fill covers the window") << QSize(100, 100) << "fill" << QSize(500, 700);
}

// The first photo is shown before the first fade: it must already be scaled to
// the real window, not to a placeholder size.
void TestSlideshow::first_photo_at_window_size()
{
    QFETCH(QSize, photo);
    QFETCH(QString, mode);
    FrameFixture f;
    f.add_photos({"a.png"}, photo);
    f.write_config({{"fit_mode", mode}});
    f.root = std::make_unique<QMainWindow>();
    // Watch the photo area from the first moment it holds a picture.
    QSize first_shown;
    QObject watcher;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, &watcher, [&] {
        auto *label = f.root->centralWidget() ? qobject_cast<QLabel *>(f.root->centralWidget()) : nullptr;
        if (first_shown.isEmpty() && label && !label->pixmap().isNull())
            first_shown = label->pixmap().deviceIndependentSize().toSize();
    });
    probe.start(0);
    f.frame = std::make_unique<SebomPhotoFrame>(f.root.get(), f.config_path());
    QTEST(first_shown, "shown");
    QTEST(f.frame->label->pixmap().deviceIndependentSize().toSize(), "shown");
}

void TestSlideshow::wrapping_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("from");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<int>("to");
    QTest::newRow("before the first comes the last") << 5 << 0 << false << 4;
    QTest::newRow("after the last comes the first") << 5 << 4 << true << 0;
    QTest::newRow("middle forward") << 5 << 2 << true << 3;
    QTest::newRow("single photo stays") << 1 << 0 << true << 0;
    QTest::newRow("single photo backward stays") << 1 << 0 << false << 0;
}

void TestSlideshow::wrapping()
{
    QFETCH(int, count);
    QFETCH(int, from);
    QFETCH(bool, forward);
    QFETCH(int, to);
    FrameFixture f;
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QStringLiteral("%1.png").arg(i);
    f.add_photos(names);
    f.write_config();
    SebomPhotoFrame *frame = f.start();
    frame->index = from;
    forward ? frame->next_image() : frame->prev_image();
    QCOMPARE(int(frame->index), to);
    QVERIFY(same_colour(f.shown_colour(), FrameFixture::colour(to)));
    QCOMPARE(f.root->windowOpacity(), 1.0);
}

// Samples the window's opacity every time the fade lets events through.
static QList<double> record_fade(SebomPhotoFrame *frame, QMainWindow *root)
{
    QList<double> seen;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { seen << root->windowOpacity(); });
    probe.start(0);
    frame->next_image();
    probe.stop();
    seen << root->windowOpacity();
    return seen;
}

void TestSlideshow::fade_opacities_data()
{
    QTest::addColumn<bool>("translucent");
    QTest::newRow("opaque") << false;
    QTest::newRow("translucent") << true;
}

// Every step of the fade reaches the window, in order, and it ends at its base.
void TestSlideshow::fade_opacities()
{
    QFETCH(bool, translucent);
    FrameFixture f;
    f.add_photos({"a.png", "b.png"});
    f.write_config({{"alpha_mode", translucent}});
    SebomPhotoFrame *frame = f.start();
    QList<double> seen = record_fade(frame, f.root.get());
    const double base = frame->base_opacity();
    const std::array<double, FADE_STEPS> steps = ::fade_opacities(base);
    QList<double> expected(steps.begin(), steps.end());
    expected << base;
    // Each step is seen at least once; a sample may repeat while events are
    // processed. The window keeps its opacity in 1/255 steps.
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    QCOMPARE(seen.size(), expected.size());
    for (int i = 0; i < seen.size(); ++i)
        QVERIFY2(std::abs(seen[i] - expected[i]) <= 1.0 / 255,
                 qPrintable(QStringLiteral("step %1: %2, not %3").arg(i).arg(seen[i]).arg(expected[i])));
}

void TestSlideshow::translucency_switched_during_fade()
{
    FrameFixture f;
    f.add_photos({"a.png", "b.png"});
    f.write_config();
    SebomPhotoFrame *frame = f.start();
    QCoreApplication::postEvent(f.root.get(), new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
    frame->next_image();
    QVERIFY(frame->alpha_mode);
    QVERIFY(std::abs(f.root->windowOpacity() - 0.8) <= 1.0 / 255); // not left opaque by the fade
}

void TestSlideshow::close_during_fade()
{
    FrameFixture f;
    f.add_photos({"a.png", "b.png", "c.png"});
    f.write_config();
    SebomPhotoFrame *frame = f.start();
    QFile::remove(f.config_path());
    QCoreApplication::postEvent(f.root.get(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    frame->next_image();
    QVERIFY(frame->closing);
    QVERIFY(QFile::exists(f.config_path()));
    QCOMPARE(f.root->windowOpacity(), 1.0); // stopped at its first step: nothing changed after the close
    QCOMPARE(int(frame->index), 2);
    QVERIFY(same_colour(f.shown_colour(), FrameFixture::colour(1))); // the new photo was never drawn
    QVERIFY(!frame->slide_timer.isActive());
    QVERIFY(!frame->clock_timer.isActive());
    frame->auto_slide(); // a tick already on its way does nothing more
    QVERIFY(!frame->slide_timer.isActive());
}

void TestSlideshow::close_during_first_fade_of_start_up()
{
    FrameFixture f;
    f.add_photos({"a.png", "b.png"});
    f.write_config();
    f.root = std::make_unique<QMainWindow>();
    QCoreApplication::postEvent(f.root.get(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    f.frame = std::make_unique<SebomPhotoFrame>(f.root.get(), f.config_path());
    QVERIFY(f.frame->closing);
    QVERIFY(!f.frame->slide_timer.isActive());
    QVERIFY(!f.frame->clock_timer.isActive());
    QVERIFY(f.config_bytes().endsWith("\"show_help_on_start\": false\n}"));
}

void TestSlideshow::move_inside_fade_shows_the_latest()
{
    FrameFixture f;
    f.add_photos({"a.png", "b.png", "c.png", "d.png"});
    f.write_config();
    SebomPhotoFrame *frame = f.start(); // at index 1
    QCoreApplication::postEvent(f.root.get(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier));
    frame->next_image(); // to 2, and during its fade-out the key moves to 3
    QCOMPARE(int(frame->index), 3);
    QVERIFY(same_colour(f.shown_colour(), FrameFixture::colour(3)));
    QCOMPARE(frame->change.fade_depth, 0);
}

// The photo beyond the new one is asked for only once the first step of the
// fade-in has gone to the window system, not while the fade holds at its
// middle; and it is on its way before the fade has ended.
void TestSlideshow::neighbours_asked_for_after_the_first_fade_in_step()
{
    FrameFixture f;
    f.add_photos({"a.png", "b.png", "c.png", "d.png"});
    f.write_config();
    SebomPhotoFrame *frame = f.start(); // at index 1, with c and a decoded ahead
    QTRY_VERIFY(!frame->prepared.busy() && frame->prepared.held() == 3);
    const QByteArray beyond = frame->image_files[3];
    QVERIFY(!frame->prepared.holds(beyond));
    const double first_fade_in = ::fade_opacities(frame->base_opacity())[FADE_CHANGE_STEP];
    QList<bool> at_first_fade_in; // whether d was held, each time the new photo showed at that step
    QTimer probe;
    connect(&probe, &QTimer::timeout, [&] {
        if (std::abs(f.root->windowOpacity() - first_fade_in) <= 1.0 / 255
            && same_colour(f.shown_colour(), FrameFixture::colour(2)))
            at_first_fade_in << frame->prepared.holds(beyond);
    });
    probe.start(0);
    frame->next_image(); // to c
    probe.stop();
    QVERIFY(!at_first_fade_in.isEmpty());
    QCOMPARE(at_first_fade_in.first(), false);
    QVERIFY(frame->prepared.holds(beyond));
    QVERIFY(same_colour(f.shown_colour(), FrameFixture::colour(2)));
}

void TestSlideshow::held_key_nests_fades_boundedly()
{
    FrameFixture f;
    f.add_photos({"a.png", "b.png", "c.png"});
    f.write_config();
    SebomPhotoFrame *frame = f.start();
    int deepest = 0;
    QTimer probe;
    connect(&probe, &QTimer::timeout, [&] {
        deepest = std::max(deepest, frame->change.fade_depth);
        // Auto-repeat faster than a fade ends.
        QCoreApplication::postEvent(f.root.get(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, {}, true));
    });
    probe.start(0);
    frame->next_image();
    probe.stop();
    QCOMPARE(deepest, MAX_FADE_DEPTH);
    QCOMPARE(frame->change.fade_depth, 0);
    QCOMPARE(f.root->windowOpacity(), 1.0);
}

void TestSlideshow::damaged_photo_skipped()
{
    FrameFixture f;
    f.add_photos({"a.png", "c.png"});
    write_file(f.photo("b.jpg"), QByteArray("\xFF\xD8\xFF\xE0 this is not really a JPEG"));
    f.write_config();
    SebomPhotoFrame *frame = f.start(); // a.png, then the first tick moves to b.jpg
    StdoutCapture out;
    frame->index = 0;
    frame->next_image();
    QStringList lines = out.lines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(QStringLiteral("이미지 표시 실패: ") + f.photo("b.jpg") + " "), qPrintable(lines[0]));
    QCOMPARE(int(frame->index), 2); // moved on to c.png, with one extra fade
    QVERIFY(same_colour(f.shown_colour(), FrameFixture::colour(1)));
    QCOMPARE(frame->image_files.size(), 3); // the bad one stays listed
}

void TestSlideshow::photo_decoded_ahead_checked_against_its_file_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("shown"); // the colour shown next, by FrameFixture::colour
    QTest::addColumn<QString>("error"); // the end of the one line printed at its turn; none when empty
    QTest::newRow("unchanged") << "none" << 2 << "";
    QTest::newRow("rewritten in place, same size") << "rewrite" << 5 << "";
    QTest::newRow("replaced by another file") << "replace" << 5 << "";
    QTest::newRow("removed") << "remove" << 0 << "[Errno 2] No such file or directory";
    QTest::newRow("damaged all along") << "none-damaged" << 0 << "not a JPEG, PNG, BMP or WebP picture";
}

// The photo after the shown one is decoded ahead; when its turn comes it is
// shown as its file is then, and a failure is reported then, not before.
void TestSlideshow::photo_decoded_ahead_checked_against_its_file()
{
    QFETCH(QString, change);
    QFETCH(int, shown);
    QFETCH(QString, error);
    FrameFixture f;
    f.add_photos({"a.png", "b.png", "c.png"});
    if (change == "none-damaged")
        write_file(f.photo("c.png"), "not a photo");
    f.write_config();
    StdoutCapture out;
    SebomPhotoFrame *frame = f.start(); // a.png, then the first tick moves to b.png
    QCOMPARE(int(frame->index), 1);
    QTRY_VERIFY(!frame->prepared.busy() && frame->prepared.held() == 3); // b, then c and a ahead
    const QImage other = solid_picture(300, 200, FrameFixture::colour(5));
    if (change == "rewrite") {
        QVERIFY(save_picture(other, f.photo("c.png")));
    } else if (change == "replace") {
        QVERIFY(save_picture(other, f.photo("new.png")));
        QVERIFY(QFile::rename(f.photo("new.png"), f.photo("c.png")) || (QFile::remove(f.photo("c.png")) && QFile::rename(f.photo("new.png"), f.photo("c.png"))));
    } else if (change == "remove") {
        QVERIFY(QFile::remove(f.photo("c.png")));
    }
    QCOMPARE(out.lines(), QStringList()); // nothing reported ahead of its turn
    StdoutCapture at_turn;
    frame->next_image();
    const QStringList lines = at_turn.lines();
    if (error.isEmpty())
        QCOMPARE(lines, QStringList());
    else
        QCOMPARE(lines, QStringList{QStringLiteral("이미지 표시 실패: ") + f.photo("c.png") + " " + error});
    QVERIFY(same_colour(f.shown_colour(), FrameFixture::colour(shown)));
}

// Photos decoded ahead in fit mode are not shown after a switch to fill.
void TestSlideshow::mode_change_drops_photos_decoded_ahead()
{
    FrameFixture f;
    f.add_photos({"a.png", "b.png", "c.png"}, {100, 100});
    f.write_config();
    SebomPhotoFrame *frame = f.start();
    QTRY_VERIFY(!frame->prepared.busy() && frame->prepared.held() == 3);
    frame->toggle_fit_mode();
    frame->next_image();
    QCOMPARE(frame->label->pixmap().size(), QSize(500, 700));
    frame->prev_image();
    QCOMPARE(frame->label->pixmap().size(), QSize(500, 700));
    QVERIFY(frame->prepared.held() <= 3);
}

void TestSlideshow::nothing_showable_stops()
{
    FrameFixture f;
    for (const char *name : {"a.jpg", "b.png", "c.webp"})
        write_file(f.photo(name), "not a photo at all");
    f.write_config();
    StdoutCapture out;
    SebomPhotoFrame *frame = f.start();
    QCOMPARE(out.lines().size(), 4); // a full pass of three, then the first tick tries one more
    QVERIFY(!frame->closing);
    QCOMPARE(frame->label->text(), QStringLiteral("표시할 수 있는 사진이 없습니다."));
    QVERIFY(frame->slide_timer.isActive()); // still responsive and ticking
}

void TestSlideshow::toggle_fit_mode_redraws_and_saves()
{
    FrameFixture f;
    f.add_photos({"a.png", "b.png"}, {100, 100});
    f.write_config();
    SebomPhotoFrame *frame = f.start();
    QFile::remove(f.config_path());
    frame->toggle_fit_mode();
    QCOMPARE(f.root->windowTitle(), QStringLiteral("세봄 포토 프레임 v1.1 - 프레임 채움(Fill)"));
    QCOMPARE(frame->label->pixmap().size(), QSize(500, 700));
    QCOMPARE(f.saved().value("fit_mode").toString(), QStringLiteral("fill"));
    frame->toggle_fit_mode();
    QCOMPARE(f.root->windowTitle(), QStringLiteral("세봄 포토 프레임 v1.1 - 사진 전체 보기(Fit)"));
    QCOMPARE(frame->label->pixmap().size(), QSize(100, 100));
}

void TestSlideshow::menu_folder_choice()
{
    FrameFixture f;
    f.add_photos({"a.png", "b.png"});
    f.write_config();
    SebomPhotoFrame *frame = f.start();
    QDir(f.dir.path()).mkdir("empty");
    QDir(f.dir.path()).mkdir("more");
    save_picture(solid_picture(40, 40, Qt::blue), f.dir.filePath("more/z.png"));
    save_picture(solid_picture(40, 40, Qt::white), f.dir.filePath("more/y.png"));
    const QColor before = f.shown_colour();
    QFile::remove(f.config_path());

    {   // Cancelled: nothing changes.
        ModalScript script({ModalScript::cancel()});
        QVERIFY(frame->select_folder(FolderAsked::FromMenu));
        QCOMPARE(frame->folder, f.photos());
        QCOMPARE(frame->image_files.size(), 2);
    }
    {   // No photos: the warning, an empty slideshow, the last photo left on screen, nothing saved.
        ModalScript script({ModalScript::choose(f.dir.filePath("empty")), ModalScript::ok()});
        QVERIFY(frame->select_folder(FolderAsked::FromMenu));
        QCOMPARE(script.seen.value(1).kind, QStringLiteral("warning"));
        QCOMPARE(frame->folder, f.dir.filePath("empty"));
        QVERIFY(frame->image_files.isEmpty());
        QCOMPARE(f.shown_colour(), before);
        QVERIFY(!QFile::exists(f.config_path()));
        frame->next_image();
        QCOMPARE(f.shown_colour(), before);
    }
    {   // Photos: the first is shown at once and the settings are saved.
        ModalScript script({ModalScript::choose(f.dir.filePath("more"))});
        QVERIFY(frame->select_folder(FolderAsked::FromMenu));
        QCOMPARE(int(frame->index), 0);
        QVERIFY(same_colour(f.shown_colour(), Qt::white)); // y.png sorts first
        QCOMPARE(f.saved().value("last_folder").toString(), f.dir.filePath("more"));
    }
}

void TestSlideshow::interval_changes_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("delay");
    QTest::addColumn<QString>("title");
    QTest::newRow("ten seconds minus one") << 10000 << "+" << 9000 << "세봄 포토 프레임 v1.1 - 전환 9초";
    QTest::newRow("floor at one second") << 10000 << "+++++++++++" << 1000 << "세봄 포토 프레임 v1.1 - 전환 1초";
    QTest::newRow("one and a half seconds faster") << 1500 << "=" << 1000 << "세봄 포토 프레임 v1.1 - 전환 1초";
    QTest::newRow("one and a half seconds slower") << 1500 << "-" << 2500 << "세봄 포토 프레임 v1.1 - 전환 2초";
    QTest::newRow("below the floor raised by one step") << 300 << "+" << 1000 << "세봄 포토 프레임 v1.1 - 전환 1초";
}

void TestSlideshow::interval_changes()
{
    QFETCH(int, stored);
    QFETCH(QString, keys);
    FrameFixture f;
    f.add_photos({"a.png"});
    f.write_config({{"delay", stored}});
    SebomPhotoFrame *frame = f.start();
    for (QChar key : keys) {
        QFile::remove(f.config_path());
        QTest::keyClicks(f.root.get(), QString(key));
        QVERIFY(QFile::exists(f.config_path())); // every press saves, at the floor too
    }
    QTEST(int(frame->delay), "delay");
    QTEST(f.root->windowTitle(), "title");
    QTEST(f.saved().value("delay").toInt(), "delay");
}

void TestSlideshow::tick_chain()
{
    FrameFixture f;
    f.add_photos({"a.png", "b.png", "c.png"});
    f.write_config({{"delay", 1000}});
    SebomPhotoFrame *frame = f.start();
    QVERIFY(frame->slide_timer.isActive());
    QCOMPARE(frame->slide_timer.interval(), 1000);
    frame->speed_down();
    frame->next_image(); // moving by hand leaves the armed tick alone
    QCOMPARE(frame->slide_timer.interval(), 1000);
    QCOMPARE(int(frame->index), 2);
    QTRY_COMPARE_WITH_TIMEOUT(int(frame->index), 0, 3000); // the armed tick moves on
    QTRY_VERIFY(frame->slide_timer.isActive());
    QCOMPARE(frame->slide_timer.interval(), 2000); // and the next one takes the new interval
}

void TestSlideshow::pause_and_empty_list_keep_ticking()
{
    FrameFixture f;
    f.add_photos({"a.png", "b.png"});
    f.write_config({{"delay", 0}}); // a zero interval must not spin
    SebomPhotoFrame *frame = f.start();
    QCOMPARE(frame->slide_timer.interval(), MIN_TICK_MS);
    frame->toggle_pause();
    QCOMPARE(f.root->windowTitle(), QStringLiteral("세봄 포토 프레임 v1.1 - 일시정지"));
    const qsizetype at = frame->index;
    QTest::qWait(MIN_TICK_MS * 3);
    QCOMPARE(frame->index, at);
    QVERIFY(frame->slide_timer.isActive());
    frame->next_image(); // the arrows still move while paused
    QCOMPARE(frame->index, (at + 1) % 2);
    frame->toggle_pause();
    QCOMPARE(f.root->windowTitle(), QStringLiteral("세봄 포토 프레임 v1.1 - 재생"));
    frame->image_files.clear();
    QTest::qWait(MIN_TICK_MS * 3);
    QVERIFY(frame->slide_timer.isActive());
}

QTEST_MAIN(TestSlideshow)
#include "test_slideshow.moc"
