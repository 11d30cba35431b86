#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

// The one JSON writer of the project. It writes the bytes the stored files have always had:
// object keys in sorted order (digit runs by value, letters without regard to case), or members in
// the order given (`Ordered`), and either the pretty form (two-space indent, " : " between key and
// value) or the compact form.
namespace Json {

struct Format {
    bool pretty = true;
    // "/" written as "\/"; the hub files of the kit turn this off.
    bool escapeSlashes = true;
};

inline constexpr Format Pretty{true, true};
inline constexpr Format Compact{false, true};

QByteArray write(const QJsonValue& value, Format format = Pretty);
// One string as `write` puts it out, quotes included, appended to `out`: for a writer of many small
// records of a fixed shape that would otherwise build an object for each.
void writeString(QByteArray& out, QStringView text, Format format);
// A floating-point number as `write` puts it out.
void writeNumber(QByteArray& out, double value);

struct Member;

// An object whose members are written in the order they were added, for files whose first writers
// fixed that order. Plain objects inside it still have their keys sorted.
class Ordered {
public:
    Ordered() = default;
    Ordered(std::initializer_list<std::pair<QString, QJsonValue>> members);

    // A key that is already there keeps its place and takes the new value.
    Ordered& add(const QString& key, QJsonValue value);
    Ordered& add(const QString& key, Ordered value);

    const std::vector<Member>& members() const { return m_members; }
    bool operator==(const Ordered&) const;

private:
    Member& slot(const QString& key);

    std::vector<Member> m_members;
};

struct Member {
    QString key;
    std::variant<QJsonValue, Ordered> value;

    bool operator==(const Member&) const = default;
};

QByteArray write(const Ordered& object, Format format = Pretty);
// An array of ordered objects, in the array's order.
QByteArray write(const std::vector<Ordered>& array, Format format = Pretty);

// The key order used by `write`: true when `a` sorts before `b`.
bool keyLess(const QString& a, const QString& b);

// A JSON number with a whole value that fits 64 bits, as the stored files' readers take integers:
// 5 and 5.0 alike (beyond 2^53 only as written without a fraction). None for anything else.
[[nodiscard]] std::optional<qint64> integer(const QJsonValue& value);

// A JSON text; none for anything else.
[[nodiscard]] std::optional<QString> text(const QJsonValue& value);
// Each named member of `object` into its field, all of them texts; false when one is missing or not a text.
[[nodiscard]] bool readTexts(const QJsonObject& object,
                             std::initializer_list<std::pair<const char*, QString*>> members);
// A JSON array of texts and nothing else; none for anything else (an array holding a number included).
[[nodiscard]] std::optional<QStringList> texts(const QJsonValue& value);

} // namespace Json
