#pragma once
// A worker's word to the window that its work goes on (see
// contract/worker_progress.h): counted as bytes are read or entries listed,
// from whichever thread reads them, and sent on the worker's socket at most
// once every PROGRESS_INTERVAL_MS.

#include <QtGlobal>

// From now on, progress goes to socket; total is the file's size, 0 for a
// listing.
void start_progress(int socket, quint64 total);
// Counts amount more done; sends a message when the last is old enough.
// Without start_progress, only counts.
void count_progress(quint64 amount);
// No more messages: the reply comes next. Waits for one being sent.
void end_progress();
