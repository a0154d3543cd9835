#pragma once
// The decoder parent: the photo decoder program, started once and kept. It
// forks a worker for each request over its control socket; what the workers
// are asked, and what becomes of them, is DecoderProcesses's. This file
// finds the program, starts it with what it may have of ours, and ends it.

#include "contract/result.h"

#include <QList>
#include <QString>
#include <optional>
#include <sys/types.h>

class DecoderParent
{
public:
    DecoderParent() = default;
    DecoderParent(const DecoderParent &) = delete;
    DecoderParent &operator=(const DecoderParent &) = delete;
    // Ends the parent and waits a moment for it: it never waits on a file,
    // so it ends at once, and its workers follow it, those stuck in a read as
    // soon as the read returns.
    ~DecoderParent();

    // Starts the parent, or takes over the one started early; or why it
    // could not be started.
    Status start();
    // Ends the parent without waiting: it is gone, or no longer believed.
    void stop();

    bool running() const { return pid > 0; }
    // The control socket, non-blocking; -1 while none runs.
    int control() const { return control_socket; }
    // Counts the parents started: tickets are only unique within one.
    int generation() const { return started; }

private:
    pid_t pid = -1;
    int control_socket = -1;
    int started = 0;
    QList<pid_t> unreaped; // parents ended but not yet waited for
};

// The decoder program: beside ours, or where an install puts it.
QString photo_decoder_program();
// For programs that are not installed beside it: tests and benchmarks.
void set_photo_decoder_program(const QString &path);
// Starts the decoder parent before the application object exists, so that
// loading the image library runs beside building the window. The first
// DecoderParent to start takes it over.
void start_photo_decoder_early();
