#include "shell/output_lines.h"

#include <QByteArray>

void print_to(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void print_line(const QString &line)
{
    print_to(stdout, line + QLatin1Char('\n'));
}
