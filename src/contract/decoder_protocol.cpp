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

} // namespace

QByteArray encode_request(const DecodeRequest &request)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << request.path << request.box << quint8(request.mode == ScaleMode::Fill);
    write_stamp(out, request.known);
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
    in >> request.screen_profile;
    if (in.status() != QDataStream::Ok || !in.atEnd() || request.screen_profile.size() > MAX_SCREEN_PROFILE)
        return std::nullopt;
    return request;
}

QByteArray encode_reply(const DecodeReply &reply)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    const QImage &image = reply.photo.image;
    out << reply.unchanged << reply.photo.error;
    write_stamp(out, reply.photo.stamp);
    out << qint32(image.width()) << qint32(image.height());
    // Rows packed, three bytes a pixel, straight after the header.
    const qsizetype row = qsizetype(image.width()) * 3;
    const qsizetype header = bytes.size();
    bytes.resize(header + row * image.height());
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(bytes.data() + header + row * y, image.constScanLine(y), size_t(row));
    return bytes;
}

std::optional<DecodeReply> decode_reply(const QByteArray &payload)
{
    QDataStream in(payload);
    DecodeReply reply;
    qint32 width = 0, height = 0;
    in >> reply.unchanged >> reply.photo.error;
    reply.photo.stamp = read_stamp(in);
    in >> width >> height;
    if (in.status() != QDataStream::Ok || width < 0 || height < 0 || (width == 0) != (height == 0))
        return std::nullopt;
    const qsizetype header = qsizetype(in.device()->pos());
    const qsizetype row = qsizetype(width) * 3;
    if (payload.size() - header != row * height)
        return std::nullopt;
    if (width > 0) {
        QImage image(width, height, QImage::Format_RGB888);
        if (image.isNull())
            return std::nullopt;
        for (int y = 0; y < height; ++y)
            std::memcpy(image.scanLine(y), payload.constData() + header + row * y, size_t(row));
        reply.photo.image = std::move(image);
    }
    return reply;
}

QByteArray frame(const QByteArray &payload)
{
    const quint32 length = quint32(payload.size());
    QByteArray bytes(reinterpret_cast<const char *>(&length), sizeof length);
    return bytes + payload;
}

std::optional<QByteArray> take_frame(QByteArray &buffer, qsizetype limit, bool *refused)
{
    if (refused)
        *refused = false;
    quint32 length = 0;
    if (buffer.size() < qsizetype(sizeof length))
        return std::nullopt;
    std::memcpy(&length, buffer.constData(), sizeof length);
    if (qsizetype(length) > limit) {
        if (refused)
            *refused = true;
        return std::nullopt;
    }
    if (buffer.size() < qsizetype(sizeof length) + qsizetype(length))
        return std::nullopt;
    QByteArray payload = buffer.mid(sizeof length, length);
    buffer.remove(0, qsizetype(sizeof length) + qsizetype(length));
    return payload;
}
