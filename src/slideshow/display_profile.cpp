/*
 * Fetches the screen's colour profile through XServer, or returns an empty array without one.
 */
#include "slideshow/display_profile.h"
#include "window_system/x_server.h"
#include "contract/decoder_protocol.h"

#include <optional>

QByteArray display_profile()
{
    const std::optional<XServer> x = XServer::of_toolkit();
    return x ? x->colour_profile(MAX_SCREEN_PROFILE) : QByteArray();
}
