/*
 * Turns UUIDs into upper-case text and reads either case back, checking the form before Qt parses
 * it.
 */
#include "platform/Uuid.h"

QString upperUuid(const QUuid& uuid) {
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

QUuid newUuid() {
    return QUuid::createUuid();
}

std::optional<QUuid> parseUuid(QStringView text) {
    if (text.size() != 36) return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool ok =
            (i == 8 || i == 13 || i == 18 || i == 23)
                ? c == u'-'
                : (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!ok) return std::nullopt;
    }
    // fromString() signals failure only by a null QUuid, so the checks above must reject bad text;
    // an all-zero UUID is still a value.
    return QUuid::fromString(text);
}
