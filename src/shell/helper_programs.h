#pragma once
// Where the programs that only the frame starts lie: beside it in a build or
// an unpacked copy, in ../libexec/sebom-photo-frame/ once installed.

#include <QString>

QString helper_program(const QString &name);
