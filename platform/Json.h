#pragma once

#include <QByteArray>
#include <QJsonValue>

// The one JSON writer of the project. It writes the bytes the stored files have always had:
// object keys in sorted order (digit runs by value, letters without regard to case), and either
// the pretty form (two-space indent, " : " between key and value) or the compact form.
namespace Json {

struct Format {
    bool pretty = true;
    // "/" written as "\/"; the hub files of the kit turn this off.
    bool escapeSlashes = true;
};

inline constexpr Format Pretty{true, true};
inline constexpr Format Compact{false, true};

QByteArray write(const QJsonValue& value, Format format = Pretty);

// The key order used by `write`: true when `a` sorts before `b`.
bool keyLess(const QString& a, const QString& b);

} // namespace Json
