#include "shell/start_marks.h"

#include <QLoggingCategory>
#include <ctime>

Q_LOGGING_CATEGORY(start_log, "sebom.start", QtWarningMsg)

static bool start_over = false;

void mark_start(const char *what)
{
    if (start_over || !start_log().isDebugEnabled())
        return;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    qCDebug(start_log, "%lld %s", static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec, what);
}

void end_start_marks()
{
    start_over = true;
}
