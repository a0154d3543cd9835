#include "decoder/process/work_progress.h"
#include "contract/descriptor_writing.h"
#include "contract/worker_progress.h"

#include <atomic>
#include <ctime>
#include <mutex>

namespace {

std::atomic<int> progress_socket{-1};
std::atomic<quint64> done{0};
std::atomic<qint64> next_at_ns{0};
quint64 total = 0;
quint64 told = 0;   // the done of the last message
std::mutex sending; // one message at a time, and none after end_progress

qint64 now_ns()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace

void start_progress(int socket, quint64 size)
{
    const std::lock_guard lock(sending);
    total = size;
    told = 0;
    done = 0;
    next_at_ns = 0;
    progress_socket = socket;
}

void count_progress(quint64 amount)
{
    done += amount;
    // The common case, between two messages, takes no lock.
    if (progress_socket.load(std::memory_order_relaxed) < 0 || now_ns() < next_at_ns.load(std::memory_order_relaxed))
        return;
    const std::unique_lock lock(sending, std::try_to_lock);
    const int socket = progress_socket.load();
    if (!lock.owns_lock() || socket < 0)
        return;
    const qint64 now = now_ns();
    // Another thread may have told all of it a moment ago.
    const quint64 so_far = total > 0 ? std::min(done.load(), total) : done.load();
    if (now < next_at_ns || so_far <= told)
        return;
    next_at_ns = now + qint64(PROGRESS_INTERVAL_MS) * 1'000'000;
    told = so_far;
    write_all(socket, encode_progress({so_far, total}));
}

void end_progress()
{
    const std::lock_guard lock(sending);
    progress_socket = -1;
}
