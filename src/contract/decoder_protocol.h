#pragma once
// What the window and its photo decoder process say to each other over their
// socket: one request, then one reply, each a length-prefixed frame. The
// window trusts nothing in a reply: every field is checked against the
// request it answers, and no more bytes are read than that answer can take.

#include "contract/photo_types.h"
#include "contract/result.h"
#include "contract/wire_bytes.h"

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
    // Numbers the requests, so that a reply can only answer the one in flight.
    quint32 serial = 0;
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
    quint32 serial = 0;     // the request's
    bool unchanged = false; // the file still has the known stamp; nothing decoded
    RenderedPhoto photo;
};

// The decoder's exit status when it cannot lock itself in: it then decodes nothing.
inline constexpr int DECODER_UNCONFINED_STATUS = 70;

// The longest error text a reply may carry, in bytes of UTF-8; the decoder
// cuts a longer one short.
inline constexpr qsizetype MAX_ERROR_BYTES = 4096;

QByteArray encode_request(const DecodeRequest &request);
std::optional<DecodeRequest> decode_request(const QByteArray &payload);
QByteArray encode_reply(const DecodeReply &reply);

// The reply to request in a frame's payload, or why it cannot be one.
Result<DecodeReply> check_reply(const QByteArray &payload, const DecodeRequest &request);

// The most bytes a valid reply to request takes on the socket, frame included:
// an image as large as its box, or the longest error text.
qsizetype max_reply_frame(const DecodeRequest &request);
