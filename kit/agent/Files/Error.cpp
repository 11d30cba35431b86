/*
 * Builds the error for a failed system call and turns each kind of error into the text shown to a
 * person. The two kinds made without a text get a fixed hint instead.
 */
#include "kit/agent/Files.h"

#include <cstring>

LMFilesError LMFilesError::system(const QString& what, int errnum) {
    // `errnum` is a parameter rather than read from errno here, because building the strings could
    // change errno.
    return io(what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errnum)), errnum);
}

QString LMFilesError::description() const {
    switch (kind) {
    case Kind::denied:
        return QStringLiteral("агент отказал: ") + text;
    case Kind::agent:
    case Kind::io:
        return text;
    case Kind::needsAgent:
        return LMFiles::hint();
    case Kind::noFullDisk:
        return LMFiles::hintFullDisk();
    }
    return text;
}

QString LMFiles::hint() {
    return QStringLiteral(
        "нужен агент вельты: Вельта Делмара → Настройки → «Доступы вельты» → «Поставить агента»");
}

QString LMFiles::hintFullDisk() {
    return QStringLiteral("агенту вельты нужен «Полный доступ к диску» (один раз): Вельта Делмара → "
                          "Настройки → «Доступы вельты»");
}
