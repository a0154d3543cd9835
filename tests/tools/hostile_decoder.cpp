// A stand-in for the photo decoder that answers photos whose name holds
// "bad" the way a broken or taken-over worker might, and every other photo
// with a small green image. It forks its workers as the real decoder does. What it does wrong is the name it is started
// under (a link to this program): endless, long-frame, larger-than-box, absurd-size,
// long-error, escape-codes, unchanged-without-stamp, two-replies,
// reply-then-exit, crash, progress-backwards, progress-beyond-total,
// progress-flood, progress-then-reply, slow-reply; and for a folder's listing instead of a photo,
// listing-endless and listing-crash. Under the name "threaded" the parent
// itself runs a second thread, and so refuses to start any worker.

#include "contract/decoder_protocol.h"
#include "contract/descriptor_writing.h"
#include "contract/folder_listing.h"
#include "contract/worker_progress.h"
#include "decoder/process/listing_worker.h"
#include "decoder/process/parent_loop.h"

#include <QFileInfo>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

// The worker's socket.
int out = -1;

std::optional<DecodeRequest> next_request(QByteArray &buffer)
{
    char chunk[4096];
    for (;;) {
        const Result<std::optional<QByteArray>> taken = take_frame(buffer, MAX_REQUEST_FRAME);
        if (const std::optional<QByteArray> *payload = value_of(taken); payload && *payload)
            return decode_request(**payload);
        const ssize_t n = ::read(out, chunk, sizeof chunk);
        if (n <= 0)
            return std::nullopt;
        buffer.append(chunk, n);
    }
}

QByteArray image_reply(const DecodeRequest &request, QSize size)
{
    DecodeReply reply;
    reply.serial = request.serial;
    reply.photo.image = QImage(size, QImage::Format_RGB888);
    reply.photo.image.fill(QColor(0, 200, 0));
    reply.photo.stamp = FileStamp{1, 2, 3, 4, 5};
    return frame(encode_reply(reply));
}

QByteArray error_reply(const DecodeRequest &request, const QString &text)
{
    DecodeReply reply;
    reply.serial = request.serial;
    reply.photo.error = text;
    return frame(encode_reply(reply));
}

template <typename T>
QByteArray bytes_of(T value)
{
    return QByteArray(reinterpret_cast<const char *>(&value), sizeof value);
}

// A reply's header by hand, for what encode_reply would never write.
QByteArray raw_reply(const DecodeRequest &request, quint8 kind, QByteArray rest)
{
    QByteArray payload(1, char(kind));
    payload += bytes_of(request.serial);
    payload += QByteArray(1 + 5 * 8, '\0');
    payload += rest;
    return frame(payload);
}

void misbehave(const QByteArray &how, const DecodeRequest &request)
{
    if (how == "endless") {
        // The length of the longest answer there can be, then no end of bytes.
        QByteArray junk(1 << 20, 'j');
        junk.replace(0, 4, bytes_of(quint32(max_reply_frame(request) - 4)));
        while (!failed(write_all(out, junk)))
            junk.fill('j');
    } else if (how == "long-frame") {
        write_all(out, bytes_of(quint32(0xfffffff0)) + QByteArray(4096, 'j'));
    } else if (how == "larger-than-box") {
        write_all(out, image_reply(request, QSize(request.box.width() + 1, 1)));
    } else if (how == "absurd-size") {
        write_all(out, raw_reply(request, 0, bytes_of(quint32(0x7fffffff)) + bytes_of(quint32(0x7fffffff)) + "tiny"));
    } else if (how == "long-error") {
        // Longer than any error may be, written past the encoder's cut.
        const QByteArray text = QByteArray("\x1b[2J\x1b]0;owned\x07").repeated(70'000);
        write_all(out, raw_reply(request, 1, bytes_of(quint32(text.size())) + text));
    } else if (how == "escape-codes") {
        write_all(out, error_reply(request, QStringLiteral("\x1b[2J\x1b]0;owned\x07 \u009b31m broken")));
    } else if (how == "unchanged-without-stamp") {
        write_all(out, raw_reply(request, 2, {}));
    } else if (how == "two-replies") {
        write_all(out, image_reply(request, QSize(10, 10)) + image_reply(request, QSize(10, 10))); // in one write
    } else if (how == "reply-then-exit") {
        write_all(out, image_reply(request, QSize(10, 10)));
        ::_exit(0);
    } else if (how == "crash") {
        std::abort();
    } else if (how == "progress-backwards") {
        // Then nothing more: only the check may end it before the read timeout.
        write_all(out, encode_progress({2000, 4000}) + encode_progress({1000, 4000}));
        ::pause();
    } else if (how == "progress-beyond-total") {
        write_all(out, encode_progress({4001, 4000}));
        ::pause();
    } else if (how == "progress-flood") {
        // Never stuck, never done: as many messages as the socket takes.
        for (quint64 done = 1; !failed(write_all(out, encode_progress({done, 0}))); ++done) {
        }
    } else if (how == "slow-reply") {
        // A whole reply, a few bytes a second, with no word of progress: it
        // takes 12 s, longer than the window waits on a worker that says
        // nothing.
        const QByteArray reply = image_reply(request, QSize(10, 10));
        const qsizetype piece = reply.size() / 12 + 1;
        for (qsizetype at = 0; at < reply.size(); at += piece) {
            if (at > 0)
                ::sleep(1);
            if (failed(write_all(out, reply.mid(at, piece))))
                return;
        }
    } else if (how == "progress-then-reply") {
        write_all(out, encode_progress({1000, 4000}));
        ::usleep(150'000);
        write_all(out, encode_progress({4000, 4000}) + image_reply(request, QSize(10, 10)));
    }
}

} // namespace

int main(int, char *argv[])
{
    std::signal(SIGPIPE, SIG_IGN);
    const QByteArray how = QFileInfo(QString::fromLocal8Bit(argv[0])).fileName().toLocal8Bit();
    const int control = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    if (how == "threaded")
        std::thread([] { ::pause(); }).detach();
    return serve_workers(control, [&](int socket, WorkerTask task) {
        if (task == WorkerTask::Listing && how.startsWith("listing-")) {
            out = socket;
            if (how == "listing-crash")
                std::abort();
            // The length of the longest listing there can be, then no end of bytes.
            QByteArray junk(1 << 20, 'j');
            junk.replace(0, 4, bytes_of(quint32(MAX_LISTING_REPLY_FRAME - 4)));
            while (!failed(write_all(out, junk)))
                junk.fill('j');
            return;
        }
        if (task == WorkerTask::Listing)
            return serve_listing(socket);
        out = socket;
        QByteArray buffer;
        while (std::optional<DecodeRequest> request = next_request(buffer)) {
            if (QFileInfo(QString::fromLocal8Bit(request->path)).fileName().contains(QLatin1String("bad")))
                misbehave(how, *request);
            else if (failed(write_all(out, image_reply(*request, QSize(10, 10)))))
                return;
        }
    });
}
