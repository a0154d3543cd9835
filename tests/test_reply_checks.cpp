// The window's checks of a decoder's reply, on the bytes as they arrive.

#include "contract/decoder_protocol.h"
#include "contract/worker_progress.h"

#include <QTest>

namespace {

// Every payload is checked against a request with this serial. The five stamp values differ from
// one another, so fields taken in the wrong order would not pass for the known stamp.
constexpr quint32 SERIAL = 7;
const FileStamp KNOWN{1, 2, 300, 4000, 5000};

// The type of the argument sets how many bytes are written, in the machine's own order. Callers
// must therefore cast to the field's width: a bare text.size() would write a qsizetype where the
// reply has a quint32.
template <typename T>
QByteArray bytes_of(T value)
{
    return QByteArray(reinterpret_cast<const char *>(&value), sizeof value);
}

// A reply's header: its kind (0 image, 1 error, 2 unchanged), the serial and
// the stamp, with the flag byte that says whether the stamp is there.
QByteArray header(quint8 kind, quint32 serial = SERIAL, quint8 has_stamp = 1, FileStamp stamp = KNOWN)
{
    // The header is 1 + 4 + 1 + 5 * 8 = 46 bytes. The stamp's fields are written even when
    // has_stamp is 0, so the length stays the same and the flag alone says whether they count.
    QByteArray bytes = bytes_of(kind) + bytes_of(serial) + bytes_of(has_stamp);
    for (qint64 field : {stamp.device, stamp.inode, stamp.size, stamp.modified_ns, stamp.changed_ns})
        bytes += bytes_of(field);
    return bytes;
}

// The length goes first as four bytes; rows cut or extend the result to make the two disagree.
QByteArray error_text(const QByteArray &text)
{
    return bytes_of(quint32(text.size())) + text;
}

// The amount of pixel data is given apart from width and height, so that a row can send a size the
// data does not bear out. A true 4 x 2 image has 4 * 2 * 3 = 24 bytes, three to a pixel.
QByteArray image(quint32 width, quint32 height, qsizetype pixel_bytes)
{
    return bytes_of(width) + bytes_of(height) + QByteArray(pixel_bytes, '\x80');
}

// Progress messages of done of total, count times, each one more than the last from done.
QByteArray progress(quint64 done, quint64 total, int count = 1)
{
    QByteArray bytes;
    // progress(1, 4000, 40) yields forty messages, 1 to 40 of 4000. The figure must rise because a
    // repeated one is refused as not moving on.
    for (int i = 0; i < count; ++i)
        bytes += encode_progress({done + quint64(i), total});
    return bytes;
}

} // namespace

// Two tables, two tests: one for the final reply to a request, one for the progress messages that
// may come ahead of it on the same stream.
class TestReplyChecks : public QObject
{
    Q_OBJECT
private slots:
    void reply_checked_data();
    void reply_checked();
    void progress_checked_data();
    void progress_checked();
};

void TestReplyChecks::reply_checked_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("known"); // the request named the stamp of a photo already decoded
    QTest::addColumn<QString>("fault"); // the start of the fault; empty for a reply taken as it is

    QTest::newRow("an image within the box") << header(0) + image(4, 2, 4 * 2 * 3) << false << "";
    QTest::newRow("an error with its text") << header(1) + error_text("broken") << false << "";
    QTest::newRow("unchanged, with the known stamp") << header(2) << true << "";
    // The cut falls inside the stamp, four bytes after the flag.
    QTest::newRow("too short for a header") << header(0).left(10) << false << "a reply of 10 bytes";
    QTest::newRow("another request's serial") << header(1, SERIAL + 1) + error_text("x") << false
                                              << "a reply to request 8 while 7 was asked";
    QTest::newRow("a stamp flag above 1") << header(1, SERIAL, 2) + error_text("x") << false
                                          << "a stamp that is neither there nor absent";
    // Only the size differs, 301 against 300; one differing field is enough to refuse "unchanged".
    QTest::newRow("unchanged with another stamp") << header(2, SERIAL, 1, FileStamp{1, 2, 301, 4000, 5000}) << true
                                                  << "\"unchanged\" with another stamp";
    // The bytes behind the flag still hold the known stamp, but a flag of 0 says there is none, so
    // they must not be compared as if there were.
    QTest::newRow("unchanged without a stamp") << header(2, SERIAL, 0) << true << "\"unchanged\" with another stamp";
    QTest::newRow("unchanged for a photo not given") << header(2) << false << "\"unchanged\" for a photo it had not been given";
    QTest::newRow("bytes after unchanged") << header(2) + "x" << true << "1 bytes after \"unchanged\"";
    QTest::newRow("an empty error text") << header(1) + error_text("") << false << "an empty error text";
    // Two bytes follow the header where the text's length alone takes four.
    QTest::newRow("an error without its length") << header(1) + "ab" << false << "an error without its text";
    // One byte above the limit, with a length that tells the truth, so nothing but the limit can
    // refuse it.
    QTest::newRow("an error text longer than allowed") << header(1) + error_text(QByteArray(MAX_ERROR_BYTES + 1, 'e'))
                                                       << false << "an error text of 4097 bytes";
    // The length says 6 for "broken", but only "brok" is sent.
    QTest::newRow("an error text cut short") << header(1) + error_text("broken").chopped(2) << false
                                             << "an error text of 6 bytes in 4";
    // The data fits the stated size, 66 bytes for 11 x 2, so the refusal comes from the width
    // being above the box's 10.
    QTest::newRow("an image larger than the box") << header(0) + image(11, 2, 11 * 2 * 3) << false << "an image of 11 x 2 pixels";
    QTest::newRow("an image of no pixels") << header(0) + image(0, 2, 0) << false << "an image of 0 x 2 pixels";
    // A row of 4 pixels is 12 bytes, and two rows would need 24.
    QTest::newRow("an image missing a row") << header(0) + image(4, 2, 4 * 3) << false
                                            << "12 bytes for an image of 4 x 2 pixels";
    QTest::newRow("an unknown kind") << header(3) << false << "a reply of unknown kind 3";
}

void TestReplyChecks::reply_checked()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, known);
    QFETCH(QString, fault);
    DecodeRequest request;
    request.path = "/photos/a.jpg";
    request.box = QSize(10, 10);
    request.serial = SERIAL;
    // Left unset, the request says that no decoded photo is at hand, and a reply of "unchanged"
    // then has nothing to refer to.
    if (known)
        request.known = KNOWN;
    const Result<DecodeReply> checked = check_reply(payload, request);
    const Failure *failure = failed(checked);
    // For a reply that is taken, the serial is the one value compared; the kind, the pixels and
    // the error text are not looked at here.
    if (fault.isEmpty()) {
        QVERIFY2(!failure, qPrintable(failure ? failure->text : QString()));
        QCOMPARE(value_of(checked)->serial, SERIAL);
    } else {
        QVERIFY(failure);
        QVERIFY2(failure->text.startsWith(fault), qPrintable(failure->text));
    }
}

void TestReplyChecks::progress_checked_data()
{
    QTest::addColumn<QByteArray>("received"); // as it came on the socket
    QTest::addColumn<qint64>("elapsed");      // milliseconds since the request went out
    QTest::addColumn<QString>("fault");       // the start of the fault; empty when all is taken
    QTest::addColumn<quint64>("done");        // the last progress taken
    QTest::addColumn<QByteArray>("left");     // what is left for the reply

    // A complete reply in its frame, as it would follow progress on the socket. It must come
    // through untouched, frame included, for whoever reads the reply next.
    const QByteArray reply = frame(header(1) + error_text("broken"));
    QTest::newRow("bytes read, more each time") << progress(100, 4000) + progress(2500, 4000) << qint64(300) << ""
                                                << quint64(2500) << QByteArray();
    // Done may equal the total; the row with 4001 of 4000 marks the other side of that limit.
    QTest::newRow("the whole file") << progress(100, 4000) + progress(4000, 4000) << qint64(300) << "" << quint64(4000)
                                    << QByteArray();
    // A total of 0 means that none is known, so 900 is not held to be more than the total.
    QTest::newRow("a listing's entries, of no known total") << progress(5, 0) + progress(900, 0) << qint64(300) << ""
                                                            << quint64(900) << QByteArray();
    QTest::newRow("the reply after it is left") << progress(100, 4000) + reply << qint64(300) << "" << quint64(100)
                                                << reply;
    // The first nine bytes of a second message stay in the buffer, and the last progress remains
    // 100 until the rest arrives.
    QTest::newRow("a message cut short waits for its rest")
        << progress(100, 4000) + progress(200, 4000).left(9) << qint64(300) << "" << quint64(100)
        << progress(200, 4000).left(9);
    // The number of messages allowed grows with the time since the request. These forty pass after
    // 1000 ms, while after 100 ms, in the last row, 33 are taken and the 34th is refused.
    QTest::newRow("a burst after the window was busy") << progress(1, 4000, 40) << qint64(1000) << "" << quint64(40)
                                                       << QByteArray();
    // With no progress taken yet the last figure counts as 0, so the first message must already be
    // above it.
    QTest::newRow("nothing read") << progress(0, 4000) << qint64(300) << "progress that does not move on: 0 after 0"
                                  << quint64(0) << QByteArray();
    QTest::newRow("the same figure twice") << progress(100, 4000) + progress(100, 4000) << qint64(300)
                                           << "progress that does not move on: 100 after 100" << quint64(100)
                                           << QByteArray();
    QTest::newRow("going back") << progress(200, 4000) + progress(100, 4000) << qint64(300)
                                << "progress that does not move on: 100 after 200" << quint64(200) << QByteArray();
    QTest::newRow("more than the file") << progress(4001, 4000) << qint64(300) << "progress of 4001 of 4000"
                                        << quint64(0) << QByteArray();
    // The first message fixes the total for the rest of the request. The refused message leaves no
    // trace: the last progress stays at 100.
    QTest::newRow("another total") << progress(100, 4000) + progress(200, 9000) << qint64(300)
                                   << "progress whose total went from 4000 to 9000" << quint64(100) << QByteArray();
    QTest::newRow("a total after none") << progress(100, 0) + progress(200, 9000) << qint64(300)
                                        << "progress whose total went from 0 to 9000" << quint64(100) << QByteArray();
    // One every PROGRESS_INTERVAL_MS, and PROGRESS_BURST more, at most.
    QTest::newRow("faster than a worker sends") << progress(1, 4000, 40) << qint64(100) << "progress 34 times in 100 ms"
                                                << quint64(33) << QByteArray();
}

// The window's checks of the progress a worker tells before its reply: a
// worker that tells nonsense is ended, like one that replies nonsense.
void TestReplyChecks::progress_checked()
{
    QFETCH(QByteArray, received);
    QFETCH(qint64, elapsed);
    QFETCH(QString, fault);
    QFETCH(quint64, done);
    QFETCH(QByteArray, left);
    // The track holds what earlier messages said, so each row needs a new one; figures left from
    // another row would be judged as going back or as a changed total.
    ProgressTrack track;
    // Whole messages are taken off the front of received, which is this test's own copy of the
    // row's bytes, and what remains is compared with left below.
    const Status told = take_progress(received, track, elapsed);
    const QString found = failed(told) ? failed(told)->text : QString();
    if (fault.isEmpty())
        QVERIFY2(found.isEmpty(), qPrintable(found));
    else
        QVERIFY2(found.startsWith(fault), qPrintable(found));
    // This is checked after a fault too: the messages before the bad one still count. When none
    // was taken, the default progress stands in, with 0 done.
    QCOMPARE(track.last.value_or(WorkProgress{}).done, done);
    // After a fault the remaining bytes are not compared, so the left column has no effect in
    // those rows.
    if (fault.isEmpty())
        QCOMPARE(received, left);
}

// No application object is created: these checks work on bytes in memory and need no event loop.
QTEST_APPLESS_MAIN(TestReplyChecks)
#include "test_reply_checks.moc"
