#include "contract/decoder_protocol.h"

#include <QDataStream>
#include <QIODevice>
#include <cstring>

namespace {

void write_stamp(QDataStream &out, const std::optional<FileStamp> &stamp)
{
    out << bool(stamp);
    if (stamp)
        out << stamp->device << stamp->inode << stamp->size << stamp->modified_ns << stamp->changed_ns;
}

std::optional<FileStamp> read_stamp(QDataStream &in)
{
    bool present = false;
    in >> present;
    if (!present)
        return std::nullopt;
    FileStamp stamp;
    in >> stamp.device >> stamp.inode >> stamp.size >> stamp.modified_ns >> stamp.changed_ns;
    return stamp;
}

// A reply's payload, in the order of the fields: its kind, the request's
// serial, the stamp (all zeros when absent), then the image's size and rows,
// or the error text.
enum class ReplyKind : quint8 { Image = 0, Error = 1, Unchanged = 2 };
constexpr qsizetype STAMP_BYTES = 1 + 5 * 8;
constexpr qsizetype HEADER_BYTES = 1 + 4 + STAMP_BYTES;
constexpr qsizetype SIZE_BYTES = 2 * 4;
constexpr qsizetype TEXT_LENGTH_BYTES = 4;

QString size_text(qint64 width, qint64 height)
{
    return QStringLiteral("%1 x %2").arg(width).arg(height);
}

} // namespace

QByteArray encode_request(const DecodeRequest &request)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << request.path << request.box << quint8(request.mode == ScaleMode::Fill);
    write_stamp(out, request.known);
    out << request.serial;
    out << request.screen_profile;
    return bytes;
}

std::optional<DecodeRequest> decode_request(const QByteArray &payload)
{
    QDataStream in(payload);
    DecodeRequest request;
    quint8 fill = 0;
    in >> request.path >> request.box >> fill;
    request.mode = fill ? ScaleMode::Fill : ScaleMode::Fit;
    request.known = read_stamp(in);
    in >> request.serial >> request.screen_profile;
    if (in.status() != QDataStream::Ok || !in.atEnd() || request.screen_profile.size() > MAX_SCREEN_PROFILE)
        return std::nullopt;
    return request;
}

QByteArray encode_reply(const DecodeReply &reply)
{
    const QImage &image = reply.photo.image;
    const ReplyKind kind = reply.unchanged ? ReplyKind::Unchanged : image.isNull() ? ReplyKind::Error : ReplyKind::Image;
    const qsizetype row = qsizetype(image.width()) * 3;
    QByteArray bytes;
    bytes.reserve(HEADER_BYTES + SIZE_BYTES + (kind == ReplyKind::Image ? row * image.height() : MAX_ERROR_BYTES));
    put_number(bytes, quint8(kind));
    put_number(bytes, reply.serial);
    const FileStamp stamp = reply.photo.stamp.value_or(FileStamp{});
    put_number(bytes, quint8(reply.photo.stamp.has_value()));
    for (qint64 field : {stamp.device, stamp.inode, stamp.size, stamp.modified_ns, stamp.changed_ns})
        put_number(bytes, field);
    if (kind == ReplyKind::Error) {
        QByteArray text = reply.photo.error.toUtf8();
        if (text.size() > MAX_ERROR_BYTES) {
            // Cut on a character's first byte, so the text stays UTF-8.
            qsizetype end = MAX_ERROR_BYTES;
            while (end > 0 && (uchar(text[end]) & 0xc0) == 0x80)
                --end;
            text.truncate(end);
        }
        put_number(bytes, quint32(text.size()));
        bytes += text;
    } else if (kind == ReplyKind::Image) {
        put_number(bytes, quint32(image.width()));
        put_number(bytes, quint32(image.height()));
        // Rows packed, three bytes a pixel.
        for (int y = 0; y < image.height(); ++y)
            bytes.append(reinterpret_cast<const char *>(image.constScanLine(y)), row);
    }
    return bytes;
}

Result<DecodeReply> check_reply(const QByteArray &payload, const DecodeRequest &request)
{
    qsizetype at = 0;
    quint8 kind = 0;
    quint32 serial = 0;
    quint8 has_stamp = 0;
    FileStamp stamp;
    bool whole = get_number(payload, at, kind) && get_number(payload, at, serial) && get_number(payload, at, has_stamp);
    for (qint64 *field : {&stamp.device, &stamp.inode, &stamp.size, &stamp.modified_ns, &stamp.changed_ns})
        whole = whole && get_number(payload, at, *field);
    if (!whole)
        return Failure{QStringLiteral("a reply of %1 bytes").arg(payload.size())};
    if (serial != request.serial)
        return Failure{QStringLiteral("a reply to request %1 while %2 was asked").arg(serial).arg(request.serial)};
    if (has_stamp > 1)
        return Failure{QStringLiteral("a stamp that is neither there nor absent")};

    DecodeReply reply;
    reply.serial = serial;
    if (has_stamp)
        reply.photo.stamp = stamp;
    switch (ReplyKind(kind)) {
    case ReplyKind::Unchanged:
        if (!request.known)
            return Failure{QStringLiteral("\"unchanged\" for a photo it had not been given")};
        if (reply.photo.stamp != request.known)
            return Failure{QStringLiteral("\"unchanged\" with another stamp than the photo's")};
        if (payload.size() != at)
            return Failure{QStringLiteral("%1 bytes after \"unchanged\"").arg(payload.size() - at)};
        reply.unchanged = true;
        return reply;
    case ReplyKind::Error: {
        quint32 length = 0;
        if (!get_number(payload, at, length))
            return Failure{QStringLiteral("an error without its text")};
        if (length > MAX_ERROR_BYTES)
            return Failure{QStringLiteral("an error text of %1 bytes").arg(length)};
        if (payload.size() - at != qsizetype(length))
            return Failure{QStringLiteral("an error text of %1 bytes in %2").arg(length).arg(payload.size() - at)};
        reply.photo.error = QString::fromUtf8(payload.constData() + at, length);
        if (reply.photo.error.isEmpty())
            return Failure{QStringLiteral("an empty error text")};
        return reply;
    }
    case ReplyKind::Image: {
        quint32 width = 0;
        quint32 height = 0;
        if (!get_number(payload, at, width) || !get_number(payload, at, height))
            return Failure{QStringLiteral("an image without its size")};
        if (width < 1 || height < 1 || qint64(width) > request.box.width() || qint64(height) > request.box.height())
            return Failure{QStringLiteral("an image of %1 pixels for a box of %2")
                             .arg(size_text(width, height), size_text(request.box.width(), request.box.height()))};
        const qsizetype row = qsizetype(width) * 3;
        if (payload.size() - at != row * height)
            return Failure{QStringLiteral("%1 bytes for an image of %2 pixels")
                             .arg(payload.size() - at)
                             .arg(size_text(width, height))};
        QImage image(int(width), int(height), QImage::Format_RGB888);
        if (image.isNull())
            return Failure{QStringLiteral("an image of %1 pixels that cannot be held").arg(size_text(width, height))};
        for (int y = 0; y < int(height); ++y)
            std::memcpy(image.scanLine(y), payload.constData() + at + row * y, size_t(row));
        reply.photo.image = std::move(image);
        return reply;
    }
    }
    return Failure{QStringLiteral("a reply of unknown kind %1").arg(kind)};
}

qsizetype max_reply_frame(const DecodeRequest &request)
{
    const qsizetype pixels = qsizetype(std::max(request.box.width(), 0)) * std::max(request.box.height(), 0);
    return 4 + HEADER_BYTES + std::max(SIZE_BYTES + 3 * pixels, TEXT_LENGTH_BYTES + MAX_ERROR_BYTES);
}
