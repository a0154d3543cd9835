#include "frame_fixture.h"

#include <QMenuBar>
#include <QMouseEvent>
#include <QTime>

class TestControls : public QObject
{
    Q_OBJECT
private slots:
    void keys_data();
    void keys();
    void saves_data();
    void saves();
    void drag_follows_pointer_data();
    void drag_follows_pointer();
    void double_click_keeps_drag_offset();
    void clock_placement();
    void clock_keeps_time_while_hidden();
    void menu_bar();
    void boxes();

private:
    static void send_mouse(QWidget *w, QEvent::Type type, QPoint at, Qt::MouseButtons held)
    {
        QMouseEvent event(type, at, w->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(w, &event);
    }
};

// What a key changes: the field it flips, read back as text.
static QString state_of(const SebomPhotoFrame *f)
{
    return QStringLiteral("top=%1 alpha=%2 clock=%3 fit=%4 delay=%5 paused=%6 index=%7 closing=%8")
        .arg(f->topmost)
        .arg(f->alpha_mode)
        .arg(f->clock_visible)
        .arg(scale_mode_name(f->fit_mode))
        .arg(f->delay)
        .arg(f->paused)
        .arg(f->index)
        .arg(f->closing);
}

void TestControls::keys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const QString start = "top=0 alpha=0 clock=1 fit=fit delay=10000 paused=0 index=1 closing=0";
    auto row = [&](const char *name, int key, int mods, const QString &text, QString from, QString to) {
        QTest::newRow(name) << key << mods << text << QString(start).replace(from, to);
    };
    row("t", Qt::Key_T, 0, "t", "top=0", "top=1");
    row("T with shift", Qt::Key_T, Qt::ShiftModifier, "T", "top=0", "top=1");
    row("a", Qt::Key_A, 0, "a", "alpha=0", "alpha=1");
    row("A with caps lock", Qt::Key_A, 0, "A", "alpha=0", "alpha=1");
    row("c", Qt::Key_C, 0, "c", "clock=1", "clock=0");
    row("C", Qt::Key_C, Qt::ShiftModifier, "C", "clock=1", "clock=0");
    row("f", Qt::Key_F, 0, "f", "fit=fit", "fit=fill");
    row("F", Qt::Key_F, Qt::ShiftModifier, "F", "fit=fit", "fit=fill");
    row("b changes no state", Qt::Key_B, 0, "b", "", "");
    row("B changes no state", Qt::Key_B, Qt::ShiftModifier, "B", "", "");
    row("plus", Qt::Key_Plus, Qt::ShiftModifier, "+", "delay=10000", "delay=9000");
    row("equals", Qt::Key_Equal, 0, "=", "delay=10000", "delay=9000");
    row("keypad plus", Qt::Key_Plus, Qt::KeypadModifier, "+", "delay=10000", "delay=9000");
    row("minus", Qt::Key_Minus, 0, "-", "delay=10000", "delay=11000");
    row("space", Qt::Key_Space, 0, " ", "paused=0", "paused=1");
    row("right", Qt::Key_Right, 0, "", "index=1", "index=2");
    row("left", Qt::Key_Left, 0, "", "index=1", "index=0");
    row("escape", Qt::Key_Escape, 0, "", "closing=0", "closing=1");
    row("ctrl+t is not t", Qt::Key_T, Qt::ControlModifier, "\x14", "", "");
    row("other letters do nothing", Qt::Key_Q, 0, "q", "", "");
}

void TestControls::keys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    FrameFixture f;
    f.add_photos({"a.png", "b.png", "c.png"});
    f.write_config();
    SebomPhotoFrame *frame = f.start();
    // Keys act wherever the focus is inside the window: here on the clock.
    QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), text);
    QApplication::sendEvent(frame->clock_label, &press);
    QTEST(state_of(frame), "expected");
    // Every auto-repeat acts again: a toggle flips twice more, a speed key steps twice more.
    if (frame->closing || key == Qt::Key_Right || key == Qt::Key_Left)
        return;
    const qint64 delay_after_one = frame->delay;
    for (int i = 0; i < 2; ++i) {
        QKeyEvent repeat(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), text, true);
        QApplication::sendEvent(f.root.get(), &repeat);
    }
    if (delay_after_one != 10000)
        QCOMPARE(frame->delay, 10000 + 3 * (delay_after_one - 10000));
    else
        QTEST(state_of(frame), "expected");
}

void TestControls::saves_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("saves");
    for (const char *op : {"toggle_fit_mode", "speed_up", "speed_down", "toggle_topmost", "toggle_alpha",
                           "toggle_border", "toggle_clock", "on_close"})
        QTest::newRow(op) << QString(op) << true;
    for (const char *op : {"toggle_pause", "next_image", "prev_image", "send_back", "drag", "folder without photos"})
        QTest::newRow(op) << QString(op) << false;
}

void TestControls::saves()
{
    QFETCH(QString, operation);
    FrameFixture f;
    f.add_photos({"a.png", "b.png"});
    f.write_config();
    SebomPhotoFrame *frame = f.start();
    QDir(f.dir.path()).mkdir("empty");
    QFile::remove(f.config_path());
    const QMap<QString, std::function<void()>> operations = {
        {"toggle_fit_mode", [&] { frame->toggle_fit_mode(); }},
        {"speed_up", [&] { frame->speed_up(); }},
        {"speed_down", [&] { frame->speed_down(); }},
        {"toggle_topmost", [&] { frame->toggle_topmost(); }},
        {"toggle_alpha", [&] { frame->toggle_alpha(); }},
        {"toggle_border", [&] { frame->toggle_border(); }},
        {"toggle_clock", [&] { frame->toggle_clock(); }},
        {"on_close", [&] { frame->on_close(); }},
        {"toggle_pause", [&] { frame->toggle_pause(); }},
        {"next_image", [&] { frame->next_image(); }},
        {"prev_image", [&] { frame->prev_image(); }},
        {"send_back", [&] { frame->send_back(); }},
        {"drag", [&] {
             send_mouse(frame->label, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
             send_mouse(frame->label, QEvent::MouseMove, {40, 30}, Qt::LeftButton);
         }},
        {"folder without photos", [&] {
             ModalScript script({ModalScript::choose(f.dir.filePath("empty")), ModalScript::ok()});
             QVERIFY(frame->select_folder(FolderAsked::FromMenu));
         }},
    };
    operations[operation]();
    QTEST(QFile::exists(f.config_path()), "saves");
}

// Wherever the press lands, the window moves exactly as far as the pointer:
// by the photo or by the clock, framed or not, in one motion or several.
void TestControls::drag_follows_pointer_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<bool>("borderless");
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<QList<QPoint>>("moves"); // the pointer's way, from the press

    const QList<QPoint> far = {{75, 50}, {150, 100}};
    QTest::newRow("photo, framed") << "photo" << false << QPoint(50, 60) << far;
    QTest::newRow("photo, frameless") << "photo" << true << QPoint(50, 60) << far;
    QTest::newRow("photo, up and left") << "photo" << false << QPoint(400, 500) << QList<QPoint>{{-40, -25}};
    QTest::newRow("clock, framed") << "clock" << false << QPoint(3, 4) << QList<QPoint>{{10, 10}};
    QTest::newRow("clock, frameless") << "clock" << true << QPoint(3, 4) << QList<QPoint>{{5, 0}, {10, 10}};
}

void TestControls::drag_follows_pointer()
{
    QFETCH(QString, widget);
    QFETCH(bool, borderless);
    QFETCH(QPoint, press);
    QFETCH(QList<QPoint>, moves);
    FrameFixture f;
    f.add_photos({"a.png"});
    f.write_config({{"geometry", "500x700+100+100"}, {"borderless", borderless}});
    SebomPhotoFrame *frame = f.start();
    QWidget *pressed = widget == "clock" ? static_cast<QWidget *>(frame->clock_label) : frame->label;
    const QPoint corner = f.root->pos();
    const QPoint grip = pressed->mapToGlobal(press);

    send_mouse(pressed, QEvent::MouseButtonPress, press, Qt::LeftButton);
    for (const QPoint &by : moves) {
        QMouseEvent move(QEvent::MouseMove, QPointF(press + by), QPointF(grip + by), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(pressed, &move);
        QCOMPARE(f.root->pos(), corner + by);
    }
    // Motion without the button held moves nothing.
    QMouseEvent hover(QEvent::MouseMove, QPointF(5, 5), QPointF(0, 0), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(pressed, &hover);
    QCOMPARE(f.root->pos(), corner + moves.last());
}

// A double click: its first press is a press, its second only toggles the
// frame and leaves the drag's offset as the first press set it.
void TestControls::double_click_keeps_drag_offset()
{
    FrameFixture f;
    f.add_photos({"a.png"});
    f.write_config({{"geometry", "500x700+100+100"}});
    SebomPhotoFrame *frame = f.start();
    QWidget *photo = frame->label;
    QFile::remove(f.config_path());
    send_mouse(photo, QEvent::MouseButtonPress, {7, 8}, Qt::LeftButton);
    const QPoint offset = photo->mapToGlobal(QPoint(7, 8)) - f.root->pos();
    send_mouse(photo, QEvent::MouseButtonRelease, {7, 8}, Qt::NoButton);
    send_mouse(photo, QEvent::MouseButtonDblClick, {9, 9}, Qt::LeftButton);
    send_mouse(photo, QEvent::MouseButtonRelease, {9, 9}, Qt::NoButton);
    QCOMPARE(QPoint(frame->x, frame->y), offset);
    QVERIFY(frame->borderless);
    QVERIFY(f.root->windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(f.root->isVisible());
    QCOMPARE(f.saved().value("borderless").toBool(), true);
    const QSize size = f.root->size();
    const QPoint corner = f.root->pos();
    send_mouse(photo, QEvent::MouseButtonDblClick, {9, 9}, Qt::LeftButton);
    QVERIFY(!f.root->windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(f.root->size(), size);
    QCOMPARE(f.root->pos(), corner);
    QCOMPARE(f.saved().value("borderless").toBool(), false);
}

void TestControls::clock_placement()
{
    FrameFixture f;
    f.add_photos({"a.png"});
    f.write_config();
    SebomPhotoFrame *frame = f.start();
    QLabel *clock = frame->clock_label;
    QVERIFY(clock->isVisible());
    QCOMPARE(clock->geometry().right() + 1, 490);
    QCOMPARE(clock->y(), 14);
    QCOMPARE(clock->font().pointSize(), 12);
    QCOMPARE(clock->palette().color(QPalette::WindowText), QColor(Qt::white));
    QCOMPARE(clock->palette().color(QPalette::Window), QColor(Qt::black));
    frame->set_content_size({600, 800});
    QTRY_COMPARE(frame->label->size(), QSize(600, 800));
    QCOMPARE(clock->geometry().right() + 1, 588);
    QCOMPARE(clock->y(), 16);
    QVERIFY(QTime::fromString(clock->text(), "HH:mm:ss").isValid());
}

void TestControls::clock_keeps_time_while_hidden()
{
    FrameFixture f;
    f.add_photos({"a.png"});
    f.write_config({{"clock_visible", false}});
    SebomPhotoFrame *frame = f.start();
    QVERIFY(frame->clock_label->isHidden());
    const QString before = frame->clock_label->text();
    QTRY_VERIFY_WITH_TIMEOUT(frame->clock_label->text() != before, 2500); // ticking while hidden
    frame->toggle_clock();
    QVERIFY(frame->clock_label->isVisible());
    QTime shown = QTime::fromString(frame->clock_label->text(), "HH:mm:ss");
    QVERIFY(std::abs(shown.secsTo(QTime::currentTime())) <= 1);
    QCOMPARE(f.saved().value("clock_visible").toBool(), true);
}

void TestControls::menu_bar()
{
    FrameFixture f;
    f.add_photos({"a.png"});
    f.write_config();
    SebomPhotoFrame *frame = f.start();
    QStringList seen;
    for (QAction *menu_action : f.root->menuBar()->actions()) {
        QMenu *menu = menu_action->menu();
        QVERIFY(!menu->isTearOffEnabled());
        QStringList entries;
        for (QAction *a : menu->actions()) {
            entries << (a->isSeparator() ? QStringLiteral("---") : a->text());
            QVERIFY(!a->isCheckable());
            QVERIFY(a->shortcut().isEmpty());
            QVERIFY(a->isEnabled());
        }
        seen << menu_action->text() + ": " + entries.join(" | ");
    }
    QCOMPARE(seen, (QStringList{
                       "파일: 사진 폴더 선택 | --- | 종료",
                       "보기: 항상 위 / 해제 (T) | 반투명 / 해제 (A) | 시계 표시 / 숨김 (C) | 사진 맞춤 / 채움 전환 (F) | "
                       "테두리 제거 / 복원 (더블클릭)",
                       "도움말: 단축키 도움말 | 프로그램 정보",
                   }));
    // The menu bar keeps the desktop's colours on the black window: its texts can be read.
    QImage bar = f.root->menuBar()->grab().toImage();
    const QColor background = bar.pixelColor(bar.width() - 2, bar.height() / 2);
    QVERIFY2(background.lightness() > 100, qPrintable(background.name()));
    int text_pixels = 0;
    for (int x = 0; x < bar.width() / 2; ++x)
        text_pixels += std::abs(bar.pixelColor(x, bar.height() / 2).lightness() - background.lightness()) > 80;
    QVERIFY2(text_pixels > 5, qPrintable(QString::number(text_pixels)));

    // The View entries run their commands.
    QMenu *view = f.root->menuBar()->actions()[1]->menu();
    view->actions()[0]->trigger();
    QVERIFY(frame->topmost);
    view->actions()[3]->trigger();
    QCOMPARE(frame->fit_mode, ScaleMode::Fill);
    f.root->menuBar()->actions()[0]->menu()->actions()[2]->trigger();
    QVERIFY(frame->closing);
}

void TestControls::boxes()
{
    FrameFixture f;
    f.add_photos({"a.png"});
    f.write_config();
    f.start();
    ModalScript script({ModalScript::ok(), ModalScript::ok()});
    QMenu *help = f.root->menuBar()->actions()[2]->menu();
    help->actions()[0]->trigger();
    help->actions()[1]->trigger();
    QCOMPARE(script.seen.size(), 2);
    QCOMPARE(script.seen[0].kind, QStringLiteral("information"));
    QCOMPARE(script.seen[0].title, QStringLiteral("단축키 도움말"));
    QCOMPARE(script.seen[0].text, QStringList({
                                      "세봄 포토 프레임 v1.1",
                                      "",
                                      "단축키 안내",
                                      "",
                                      "→ : 다음 사진",
                                      "← : 이전 사진",
                                      "Space : 일시정지 / 재생",
                                      "T : 항상 위 / 해제",
                                      "A : 반투명 / 해제",
                                      "C : 시계 표시 / 숨김",
                                      "B : 창 뒤로 보내기",
                                      "+ / - : 사진 전환 속도 조절",
                                      "F : 사진 전체 보기 / 프레임 채움 전환",
                                      "마우스 드래그 : 창 이동",
                                      "더블클릭 : 테두리 제거 / 복원",
                                      "Esc : 종료",
                                  }).join('\n'));
    QCOMPARE(script.seen[1].title, QStringLiteral("프로그램 정보"));
    const QStringList about = script.seen[1].text.split('\n');
    QCOMPARE(about.size(), 7);
    QCOMPARE(about[0], QStringLiteral("세봄 포토 프레임 v1.1"));
    QCOMPARE(about[5], QStringLiteral("Developed by Tavrelo"));
    QCOMPARE(about[6], WEBSITE);
}

QTEST_MAIN(TestControls)
#include "test_controls.moc"
