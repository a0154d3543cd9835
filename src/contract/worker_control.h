#pragma once
// How the window asks the decoder parent for workers. The parent is started
// once; for each photo to decode or folder to list the window makes a socket
// pair, keeps one end and hands the other over with a Start message. The
// parent forks a worker that serves that one request on it (a photo, or a
// folder's listing) and ends. The two talk over a SOCK_SEQPACKET socket, one
// fixed-size message at a time, so no length is ever taken on trust.

#include "contract/result.h"

#include <QtGlobal>

enum class ControlKind : quint32 {
    Start = 1,      // window to parent, with the worker's socket: value is the WorkerTask
    Stop = 2,       // window to parent: end that worker if it still runs
    Started = 3,    // parent to window: value is the worker's process id
    Ended = 4,      // parent to window: value is the worker's wait status
    NotStarted = 5, // parent to window: value is an errno, or minus the parent's thread count
};

struct ControlMessage {
    ControlKind kind = ControlKind::Start;
    quint32 ticket = 0; // names the worker; the window numbers them
    qint64 value = 0;
};

inline constexpr qsizetype CONTROL_MESSAGE_BYTES = 16;

// What a Start asks the worker to do with its socket: the value of the message.
enum class WorkerTask : qint64 {
    Photo = 0,   // decode one photo
    Listing = 1, // list one folder's photos
    // A photo decoded before, checked against its file and decoded again
    // only when the file changed; a worker answers it as it answers Photo.
    Check = 2,
};

// Sends one message, with passed_fd as an open descriptor when it is not -1.
// Fails when the socket did not take it whole, with the system's reason.
Status send_control(int socket, const ControlMessage &message, int passed_fd = -1);

enum class ControlRead { Message, Nothing, Closed, Malformed };
// Reads one message. A descriptor comes only with Start and lands in
// *passed_fd (-1 when none came or none may come); any other descriptor is
// closed at once and the message counts as malformed.
ControlRead receive_control(int socket, ControlMessage &message, int *passed_fd);
