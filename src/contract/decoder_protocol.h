#pragma once
// What the window and its photo decoder process say to each other over their
// socket: one request, then one reply, each a length-prefixed frame.

#include "contract/photo_types.h"

#include <QByteArray>
#include <QSize>
#include <optional>

struct DecodeRequest {
    QByteArray path;
    QSize box;
    ScaleMode mode = ScaleMode::Fit;
    // The stamp of a photo already decoded from this file: when the file
    // still has it, the reply just says so instead of decoding again.
    std::optional<FileStamp> known;
    // The ICC profile the screen announces, to show the photo's colours in;
    // empty for sRGB. At most MAX_SCREEN_PROFILE bytes.
    QByteArray screen_profile;
};

// Display profiles are a few kilobytes, or some hundreds with large tables;
// one larger than this is no profile we would want to send with every photo.
inline constexpr qsizetype MAX_SCREEN_PROFILE = qsizetype(4) << 20;
// A request: the screen profile, the path and a few numbers.
inline constexpr qsizetype MAX_REQUEST_FRAME = MAX_SCREEN_PROFILE + 65536;

struct DecodeReply {
    bool unchanged = false; // the file still has the known stamp; nothing decoded
    RenderedPhoto photo;
};

QByteArray encode_request(const DecodeRequest &request);
std::optional<DecodeRequest> decode_request(const QByteArray &payload);
QByteArray encode_reply(const DecodeReply &reply);
std::optional<DecodeReply> decode_reply(const QByteArray &payload);

// A frame: the payload's length in four bytes, then the payload.
QByteArray frame(const QByteArray &payload);
// Takes the first whole frame's payload off the front of buffer, if there is one.
// A frame that declares more than limit bytes is refused: nothing then.
std::optional<QByteArray> take_frame(QByteArray &buffer, qsizetype limit, bool *refused = nullptr);

// No reply holds more than a 16384 x 16384 RGB image.
inline constexpr qsizetype MAX_FRAME = qsizetype(16384) * 16384 * 3 + 65536;
