#pragma once
// The decoder parent: it starts once, before the window is built, pays for
// loading and initialising the image library, and from then on only forks.
// Each worker it forks serves one request on the socket the window handed
// over, a photo to decode or a folder to list, then ends. The parent itself
// never opens a photo or lists a folder.

#include "contract/worker_control.h"

#include <functional>

// Runs in the forked worker with its socket and what it is asked to do; the
// worker ends when it returns.
using WorkerMain = std::function<void(int socket, WorkerTask task)>;

// At most this many workers live at once; a request past that is refused.
// The window keeps at most a few stuck ones and one at work.
inline constexpr int MAX_LIVE_WORKERS = 16;

// Set-up that can wait is done once the parent has had nothing to do for
// this long: never between the window's first requests.
inline constexpr int IDLE_WORK_MS = 2000;

// Serves the window's Start and Stop messages on control until the window
// goes, then ends every worker it still has. Returns the exit status.
// when_idle, if given, runs once, the first time no message has come for
// IDLE_WORK_MS; it must start no thread, as the parent goes on forking.
int serve_workers(int control, const WorkerMain &worker, const std::function<void()> &when_idle = {});

// How many threads this process runs now; 0 when it cannot be told.
int thread_count();
