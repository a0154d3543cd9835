#pragma once
// The X server's room, by the name the folder choice includes it under.

#include "window_system/x_server.h"
