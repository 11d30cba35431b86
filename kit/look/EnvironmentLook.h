#pragma once

#include "platform/Json.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// The whole look as one record: the content of the shared look file and of every saved look. Other
// copies of the kit read and write the same form.
struct LMLookChoice {
    QString style = QStringLiteral("violet");
    double hue = 0.72;
    double glass = 0;
    double tint = 0;
    QString theme = QStringLiteral("system");
    double text = 1;
    double contrast = 0;
    double radius = 1;
    double density = 1;
    std::optional<QString> accent{}, bg{}, ink{}, image{}, font{}, working{};
    std::optional<double> blur{}, veil{};

    // Tolerant: texts exactly, reals within 0.001, an absent blur or veil as 0.
    bool operator==(const LMLookChoice& other) const;
    // Colours "#" and six hexadecimal digits, a safe picture name, a known theme, every real in range.
    bool isValid() const;
    // "#" and six hexadecimal digits, nothing else (no sign).
    static bool isColour(const QString& text);

    // The file's form: the nine required keys with their JSON types (an integral number reads as a
    // real), the optional ones absent or null; unknown keys are ignored. A real that is not finite, or
    // a text that is not valid Unicode, does not decode: it could not be written back.
    static std::optional<LMLookChoice> fromJson(const QJsonValue& value);
    static std::optional<LMLookChoice> decode(const QByteArray& bytes);
    // Members in field order, absent optionals left out; none when a real is not finite.
    std::optional<Json::Ordered> toJson() const;
    // Compact, "/" escaped.
    std::optional<QByteArray> encode() const;
};

// The modification stamp of a file as precise as the file system keeps it. The inode is part of it: an
// atomic replacement is a new file even within the same tick of the file system's clock.
struct LMFileStamp {
    qint64 mtimeNs = 0;
    quint64 inode = 0;
    bool operator==(const LMFileStamp&) const = default;
};

// The whole of a look file (the shared look, the saved looks, the bridge's): none when it is missing,
// unreadable, not a regular file (a FIFO would block the reader) or larger than any look file grows.
std::optional<QByteArray> lmReadLookFile(const QString& path);
constexpr qint64 kLMLookFileLimit = 1 << 20;

// The shared look file. Without a path (always so in a unit-test process) there is none: nothing is
// read or written and nothing is reported.
namespace LMEnvironmentLook {

// Worked out once, on first use: none in a unit-test process, else $LM_LOOK_FILE as it is (even
// empty), else "~/.config/delmar/look.json".
std::optional<QString> path();
void setPath(const std::optional<QString>& path);

std::optional<LMFileStamp> modified();
std::optional<QByteArray> data();
// The choice in the file, valid or not.
std::optional<LMLookChoice> read();
// Publishes a choice atomically; a file that already holds an equal one keeps its bytes and stamp.
// Failures are not reported: the next publish tries again.
void write(const LMLookChoice& choice);
// Stores a complete document received from elsewhere as it is, when it decodes and is valid.
[[nodiscard]] bool write(const QByteArray& document);

} // namespace LMEnvironmentLook

// A look the person saved under a name of their own.
struct LMMyLook {
    QString name;
    LMLookChoice choice;
    bool operator==(const LMMyLook&) const = default;
};

// The saved looks: "look-presets.json" beside the shared look file, or the data under "look.mine" in
// the standard defaults when there is no shared look file.
namespace LMLookMine {

std::optional<QString> path();
std::optional<QByteArray> data();
// None changes nothing; failures are not reported.
void setData(const std::optional<QByteArray>& data);

// Empty when nothing is stored or the content does not decode as a whole.
QList<LMMyLook> list();
void save(const QList<LMMyLook>& looks);
// Replaces the list with a document from elsewhere when every entry is valid and named in at most 60
// characters; stored in the writer's own form.
[[nodiscard]] bool accept(const QByteArray& document);

// The list as stored right now, for a change about to be written. Content that does not decode is
// first moved aside ("look-presets.json.broken", or the defaults key "look.mine.broken"), so that the
// list written next does not destroy another copy's saves.
QList<LMMyLook> listForChange();

std::optional<QList<LMMyLook>> decode(const QByteArray& bytes);
// Compact; none when a real is not finite.
std::optional<QByteArray> encode(const QList<LMMyLook>& looks);

} // namespace LMLookMine
