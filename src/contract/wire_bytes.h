#pragma once
// The bytes every message between the window and its decoder is made of:
// numbers as this machine holds them (both ends of the socket run on it), and
// each payload in a frame that says its length first.

#include "contract/result.h"

#include <QByteArray>
#include <cstring>
#include <optional>

// Appends the number's bytes.
template <typename T>
void put_number(QByteArray &bytes, T value)
{
    bytes.append(reinterpret_cast<const char *>(&value), sizeof value);
}

// Reads a T at at and moves at past it; false, reading nothing, when fewer
// bytes than that are left.
template <typename T>
bool get_number(const QByteArray &bytes, qsizetype &at, T &value)
{
    if (bytes.size() - at < qsizetype(sizeof value))
        return false;
    std::memcpy(&value, bytes.constData() + at, sizeof value);
    at += sizeof value;
    return true;
}

// A frame: the payload's length in four bytes, then the payload.
QByteArray frame(const QByteArray &payload);
// Takes the first whole frame's payload off the front of buffer: nothing
// while no frame is whole yet. A frame that declares more than limit bytes
// is refused, and nothing taken.
Result<std::optional<QByteArray>> take_frame(QByteArray &buffer, qsizetype limit);
