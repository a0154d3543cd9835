// The window reads whatever its decoder workers write, and a worker taken
// over by a photo writes what it likes. Whatever the bytes, a reply the
// window takes must answer the request in flight within its bounds, a
// listing it takes may name only photo entries of the folder, and nothing
// may read or write memory it does not own.

#include "contract/decoder_protocol.h"
#include "contract/folder_listing.h"
#include "contract/worker_progress.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The same bytes as a folder's listing: what is taken names entries, never paths.
void check_as_listing(const QByteArray &payload, quint32 serial)
{
    const Result<ListedNames> checked = check_listing_reply(payload, serial);
    if (const Failure *fault = failed(checked)) {
        if (fault->text.isEmpty())
            fail("refused a listing without saying why");
        return;
    }
    const ListedNames &listed = *value_of(checked);
    for (const QByteArray &name : listed.names)
        if (name.isEmpty() || name.contains('/') || name == ".." || !has_photo_ending(name))
            fail("took a listing that names something other than a photo entry");
    if (listed.error && !listed.names.isEmpty())
        fail("took a listing with both names and an error");
    const Result<ListedNames> again = check_listing_reply(encode_listing_reply(serial, listed), serial);
    const ListedNames *read_back = value_of(again);
    if (!read_back || read_back->names != listed.names || read_back->error != listed.error)
        fail("a listing written again reads back otherwise");
}

} // namespace

// The first eight bytes pick the request: its box, whether it carries a
// stamp, and its serial, and when the bytes came; the rest is what arrives
// on the socket.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 8)
        return 0;
    DecodeRequest request;
    request.path = "/photos/a.jpg";
    request.box = QSize(1 + (data[0] | (data[1] & 0x07) << 8), 1 + (data[2] | (data[3] & 0x07) << 8));
    if (data[4] & 1)
        request.known = FileStamp{1, 2, 3, 4, 5};
    request.serial = data[5] | data[6] << 8;
    QByteArray received(reinterpret_cast<const char *>(data + 8), qsizetype(size - 8));

    const qsizetype limit = max_reply_frame(request);
    if (received.size() > limit)
        return 0; // the window stops reading before this
    // Progress before the reply, taken as the window takes it, data[7]
    // tenths of a second after the request went out.
    ProgressTrack track;
    if (failed(take_progress(received, track, qint64(data[7]) * 100)))
        return 0;
    if (track.last && track.last->total > 0 && track.last->done > track.last->total)
        fail("took progress past the file's size");
    if (track.messages > PROGRESS_BURST + data[7])
        fail("took progress faster than a worker sends it");
    const Result<std::optional<QByteArray>> taken = take_frame(received, limit - 4);
    if (!value_of(taken) || !*value_of(taken))
        return 0;
    const std::optional<QByteArray> &payload = *value_of(taken);
    check_as_listing(*payload, request.serial);
    const Result<DecodeReply> checked = check_reply(*payload, request);
    if (const Failure *fault = failed(checked)) {
        if (fault->text.isEmpty())
            fail("refused without saying why");
        return 0;
    }
    const DecodeReply &reply = *value_of(checked);
    const QImage &image = reply.photo.image;
    if (reply.serial != request.serial)
        fail("took a reply to another request");
    if (reply.unchanged && (!request.known || reply.photo.stamp != request.known))
        fail("took \"unchanged\" for a photo it had not been given");
    if (!reply.unchanged && image.isNull() == reply.photo.error.isEmpty())
        fail("took a reply with both or neither of an image and an error");
    if (image.width() > request.box.width() || image.height() > request.box.height())
        fail("took an image larger than its box");
    if (reply.photo.error.toUtf8().size() > MAX_ERROR_BYTES)
        fail("took an error text past its bound");
    // What was taken, written again, reads back the same.
    const Result<DecodeReply> again = check_reply(encode_reply(reply), request);
    const DecodeReply *read_back = value_of(again);
    if (!read_back || read_back->photo.image != image || read_back->photo.error != reply.photo.error
        || read_back->unchanged != reply.unchanged || read_back->photo.stamp != reply.photo.stamp)
        fail("a reply written again reads back otherwise");
    return 0;
}
