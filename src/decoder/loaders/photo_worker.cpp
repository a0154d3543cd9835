#include "decoder/loaders/photo_worker.h"
#include "contract/descriptor_writing.h"
#include "decoder/loaders/photo_decoder.h"
#include "decoder/process/sandbox.h"
#include "decoder/process/work_progress.h"
#include "decoder/process/worker_request.h"

#include <algorithm>
#include <unistd.h>

std::optional<DecodeRequest> read_request(int socket)
{
    const std::optional<QByteArray> payload = read_request_frame(socket, MAX_REQUEST_FRAME);
    return payload ? decode_request(*payload) : std::nullopt;
}

// socket: where the bytes read are told as they come.
DecodeReply answer(const DecodeRequest &request, int socket)
{
    DecodeReply reply;
    reply.serial = request.serial;
    // An open of a file that does not answer holds this worker only.
    const std::unique_ptr<OpenedPhoto> photo = open_photo(request.path);
    if (request.known && photo->stamp == request.known) {
        reply.unchanged = true;
        reply.photo.stamp = request.known;
        return reply;
    }
    // Not a byte of the photo has been read yet.
    if (failed(enter_worker_sandbox()))
        ::_exit(DECODER_UNCONFINED_STATUS);
    start_progress(socket, quint64(std::max<qint64>(photo->size, 0)));
    reply.photo = render_opened(*photo, request.box, request.mode, request.screen_profile);
    end_progress();
    return reply;
}

void serve_one_photo(int socket)
{
    if (std::optional<DecodeRequest> request = read_request(socket))
        write_all(socket, frame(encode_reply(answer(*request, socket))));
}
