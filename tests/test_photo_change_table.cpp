// What a move does at each moment of a change of photo.

#include "slideshow/photo_change.h"

#include <QTest>

// Both enums are column types, so QTest has to hold them as metatype values between the data
// function and the test.
Q_DECLARE_METATYPE(PhotoWait)
Q_DECLARE_METATYPE(MoveEffect)

class TestPhotoChange : public QObject
{
    Q_OBJECT
private slots:
    void what_a_move_does_data();
    void what_a_move_does();
};

void TestPhotoChange::what_a_move_does_data()
{
    QTest::addColumn<bool>("listing_at_start");
    QTest::addColumn<bool>("has_photos");
    QTest::addColumn<bool>("closing");
    QTest::addColumn<PhotoWait>("wait");
    QTest::addColumn<int>("fade_depth");
    QTest::addColumn<MoveEffect>("effect");
    using W = PhotoWait;
    using E = MoveEffect;
    QTest::newRow("at rest: a fade") << false << true << false << W::None << 0 << E::Fade;
    QTest::newRow("inside one fade: a nested fade") << false << true << false << W::None << 1 << E::Fade;
    // The bound is exclusive: a move made at depth MAX_FADE_DEPTH itself is already dropped.
    QTest::newRow("fades nested to the bound: dropped") << false << true << false << W::None << MAX_FADE_DEPTH << E::Dropped;
    QTest::newRow("a display waits: it waits for the new photo") << false << true << false << W::Waiting << 1 << E::Retarget;
    // Same effect as at depth 1 in the row above: here the wait decides, not the depth.
    QTest::newRow("a wait at rest, outside any fade") << false << true << false << W::Waiting << 0 << E::Retarget;
    QTest::newRow("the wait has had its move: dropped") << false << true << false << W::Moved << 1 << E::Dropped;
    QTest::newRow("no photos: nothing") << false << false << false << W::None << 0 << E::Ignored;
    QTest::newRow("closing: nothing") << false << true << true << W::None << 0 << E::Ignored;
    // Closing outranks the wait: Waiting at depth 1 without closing gives Retarget.
    QTest::newRow("closing while a display waits: nothing") << false << true << true << W::Waiting << 1 << E::Ignored;
    // Differs from the "no photos" row only in listing_at_start: while that listing is out, an
    // empty list is not final, so the move is kept instead of ignored.
    QTest::newRow("start-up listing not in yet: kept") << true << false << false << W::None << 0 << E::KeepForListing;
    QTest::newRow("start-up listing in: a fade") << true << true << false << W::None << 0 << E::Fade;
}

void TestPhotoChange::what_a_move_does()
{
    QFETCH(bool, listing_at_start);
    QFETCH(bool, has_photos);
    QFETCH(bool, closing);
    QFETCH(PhotoWait, wait);
    QFETCH(int, fade_depth);
    QFETCH(MoveEffect, effect);
    PhotoChange change;
    change.wait = wait;
    change.fade_depth = fade_depth;
    // The leading :: reaches the free function; inside this class the bare name finds the slot,
    // which takes no arguments.
    QCOMPARE(::what_a_move_does(change, {listing_at_start, has_photos, closing}), effect);
}

// No application object is created: the function under test gets its whole state through its
// arguments.
QTEST_APPLESS_MAIN(TestPhotoChange)
#include "test_photo_change_table.moc"
