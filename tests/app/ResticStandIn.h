#pragma once

#include "tests/HelperProgram.h"

#include <QFile>
#include <QString>
#include <QStringList>

// restic as the engine finds it, in the helpers folder beside the test: notes each command (its first
// two words) and hands it on to the real restic. While held, "key list" waits before it starts, so that
// a test can catch the engine in the middle of its work.
class ResticStandIn {
public:
    ResticStandIn()
        : m_program(QStringLiteral("restic"), QByteArrayLiteral(R"(#!/bin/sh
dir=$(dirname "$0")
echo "$1 $2" >> "$dir/calls"
if [ "$1 $2" = "key list" ] && [ -f "$dir/hold" ]; then
  : > "$dir/held"
  while [ -f "$dir/hold" ]; do sleep 0.05; done
fi
exec /usr/bin/restic "$@"
)")) {}
    ~ResticStandIn() {
        for (const char* name : {"calls", "hold", "held"})
            QFile::remove(file(name));
    }
    ResticStandIn(const ResticStandIn&) = delete;
    ResticStandIn& operator=(const ResticStandIn&) = delete;

    // The commands since the start or the last `take()`, one "word word" line each; forgets them.
    QStringList take() {
        QFile f(file("calls"));
        QStringList calls;
        if (f.open(QIODevice::ReadOnly))
            calls = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        f.remove();
        return calls;
    }

    void hold(bool on) {
        if (on)
            QFile(file("hold")).open(QIODevice::WriteOnly);
        else
            QFile::remove(file("hold"));
        QFile::remove(file("held"));
    }
    // A "key list" is waiting.
    bool held() const { return QFile::exists(file("held")); }

private:
    static QString file(const char* name) {
        return HelperProgram::folder() + QLatin1Char('/') + QLatin1String(name);
    }

    HelperProgram m_program;
};
