#pragma once
// Marks of the program's start, for tracing where its first second goes:
// logged in the category "sebom.start" (off unless QT_LOGGING_RULES turns it
// on), each with the time on CLOCK_MONOTONIC in nanoseconds, so that they
// line up with a trace of the scheduler. Only the start is marked: once the
// first photo is on its way to the screen, marks say nothing more.

void mark_start(const char *what);
// The start is over: later marks are dropped.
void end_start_marks();
