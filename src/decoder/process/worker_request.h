#pragma once
// A worker's one request, read off the socket the window handed over: a
// photo's and a folder listing's come alike, in one frame.

#include <QByteArray>
#include <optional>

// The payload of the first frame on socket; nothing when the window has gone
// first, or declares a frame of more than limit bytes.
std::optional<QByteArray> read_request_frame(int socket, qsizetype limit);
