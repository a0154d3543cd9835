// How far the window manager's frame is taken to reach left of and above the
// window, from the extents it announces and the room its outermost ancestor
// leaves.

#include "window_system/x_server.h"

#include <QTest>

// Each table cell travels from reach_data() to reach() as a metatype value, so the optional has to
// be one as a whole, empty or not.
Q_DECLARE_METATYPE(std::optional<FrameExtents>)

class TestFrameReach : public QObject
{
    Q_OBJECT
private slots:
    void reach_data();
    void reach();
};

void TestFrameReach::reach_data()
{
    QTest::addColumn<std::optional<FrameExtents>>("extents");
    QTest::addColumn<QPoint>("room");
    QTest::addColumn<QPoint>("reach");
    // Typed, because QTest checks a cell against its column's type, and a bare std::nullopt is not
    // a std::optional<FrameExtents>.
    const std::optional<FrameExtents> none;
    QTest::newRow("extents that fill the room") << std::optional(FrameExtents{3, 3, 24, 3}) << QPoint(3, 24) << QPoint(3, 24);
    // Extents run left, right, top, bottom; only the first and third count here. Left is the
    // smaller of 1 and 5, top the smaller of 20 and 30.
    QTest::newRow("extents smaller than the room: the extents")
        << std::optional(FrameExtents{1, 7, 20, 9}) << QPoint(5, 30) << QPoint(1, 20);
    QTest::newRow("a stale title bar on a window with no frame")
        << std::optional(FrameExtents{0, 0, 37, 0}) << QPoint(0, 0) << QPoint(0, 0);
    QTest::newRow("no extents announced: the room") << none << QPoint(4, 22) << QPoint(4, 22);
    QTest::newRow("no extents, an ancestor right of and below the window")
        << none << QPoint(-6, -2) << QPoint(0, 0);
    // Negative extents count as zero reach; the room of (3, 20) does not stand in for them, as it
    // does when none are announced.
    QTest::newRow("extents beyond a signed number: none")
        << std::optional(FrameExtents{-1, -1, -16, -1}) << QPoint(3, 20) << QPoint(0, 0);
    QTest::newRow("extents where the room is negative: none")
        << std::optional(FrameExtents{3, 3, 24, 3}) << QPoint(-3, -24) << QPoint(0, 0);
}

void TestFrameReach::reach()
{
    QFETCH(std::optional<FrameExtents>, extents);
    QFETCH(QPoint, room);
    QFETCH(QPoint, reach);
    QCOMPARE(frame_reach(extents, room), reach);
}

QTEST_GUILESS_MAIN(TestFrameReach)
#include "test_frame_reach.moc"
