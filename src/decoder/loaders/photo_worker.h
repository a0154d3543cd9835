#pragma once
// A worker's one photo: it reads the request, opens the photo, locks itself
// in so that it can open nothing more, decodes from the descriptor it holds,
// and answers.

#include "contract/decoder_protocol.h"

#include <optional>

// The request on the worker's socket; nothing when the window has gone or
// sent something that is no request.
std::optional<DecodeRequest> read_request(int socket);

// The reply to request. Ends the process when it cannot lock itself in.
// The bytes of the photo read so far are told on socket as they come.
DecodeReply answer(const DecodeRequest &request, int socket);

// Reads the request and answers it.
void serve_one_photo(int socket);
