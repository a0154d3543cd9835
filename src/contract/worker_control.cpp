#include "contract/worker_control.h"
#include "contract/system_error.h"

#include <QList>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void encode(const ControlMessage &message, char *bytes)
{
    const quint32 kind = quint32(message.kind);
    std::memcpy(bytes, &kind, 4);
    std::memcpy(bytes + 4, &message.ticket, 4);
    std::memcpy(bytes + 8, &message.value, 8);
}

bool known_kind(quint32 kind)
{
    return kind >= quint32(ControlKind::Start) && kind <= quint32(ControlKind::NotStarted);
}

} // namespace

Status send_control(int socket, const ControlMessage &message, int passed_fd)
{
    char bytes[CONTROL_MESSAGE_BYTES];
    encode(message, bytes);
    iovec part{bytes, sizeof bytes};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (passed_fd >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr *rights = CMSG_FIRSTHDR(&header);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(rights), &passed_fd, sizeof(int));
    }
    for (;;) {
        const ssize_t sent = ::sendmsg(socket, &header, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent == ssize_t(sizeof bytes))
            return succeeded();
        const int code = sent < 0 ? errno : EMSGSIZE;
        return Failure{system_text(code), code};
    }
}

ControlRead receive_control(int socket, ControlMessage &message, int *passed_fd)
{
    *passed_fd = -1;
    char bytes[CONTROL_MESSAGE_BYTES + 1];
    iovec part{bytes, sizeof bytes};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    // Room for a few descriptors, so that a sender that passes more than one
    // has them all closed here rather than cut off in the kernel.
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t got;
    do
        got = ::recvmsg(socket, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? ControlRead::Nothing : ControlRead::Closed;
    if (got == 0)
        return ControlRead::Closed;

    QList<int> fds;
    for (cmsghdr *c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            fds.append(fd);
        }
    }
    quint32 kind = 0;
    std::memcpy(&kind, bytes, 4);
    std::memcpy(&message.ticket, bytes + 4, 4);
    std::memcpy(&message.value, bytes + 8, 8);
    message.kind = ControlKind(kind);
    const bool wants_fd = kind == quint32(ControlKind::Start);
    const bool whole = got == CONTROL_MESSAGE_BYTES && !(header.msg_flags & (MSG_TRUNC | MSG_CTRUNC));
    if (!whole || !known_kind(kind) || fds.size() != (wants_fd ? 1 : 0)) {
        for (int fd : fds)
            ::close(fd);
        return ControlRead::Malformed;
    }
    if (wants_fd)
        *passed_fd = fds.first();
    return ControlRead::Message;
}
