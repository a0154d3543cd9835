// The window reads whatever its decoder process writes, and a decoder taken
// over by a photo writes what it likes. Whatever the bytes, a reply the
// window takes must answer the request in flight within its bounds, and
// nothing may read or write memory it does not own.

#include "contract/decoder_protocol.h"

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

} // namespace

// The first eight bytes pick the request: its box, whether it carries a
// stamp, and its serial; the rest is what arrives on the socket.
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
    bool refused = false;
    std::optional<QByteArray> payload = take_frame(received, limit - 4, &refused);
    if (!payload)
        return 0;
    const CheckedReply checked = check_reply(*payload, request);
    if (!checked.reply) {
        if (checked.fault.isEmpty())
            fail("refused without saying why");
        return 0;
    }
    const DecodeReply &reply = *checked.reply;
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
    const CheckedReply again = check_reply(encode_reply(reply), request);
    if (!again.reply || again.reply->photo.image != image || again.reply->photo.error != reply.photo.error
        || again.reply->unchanged != reply.unchanged || again.reply->photo.stamp != reply.photo.stamp)
        fail("a reply written again reads back otherwise");
    return 0;
}
