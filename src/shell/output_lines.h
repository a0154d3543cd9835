#pragma once
// What the program prints on standard output and standard error.

#include <QString>
#include <cstdio>

// One diagnostic line on standard output, for what the user need not see.
void print_line(const QString &line);
// The text's UTF-8 bytes, flushed at once: a line is whole even when the program ends next.
void print_to(std::FILE *stream, const QString &text);
