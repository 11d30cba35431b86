#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// The hub's menu-bar settings ("menubar.json"). Read tolerantly member by member: a member that is
// missing, null or of the wrong type takes its default, the others keep theirs.
struct LMMenuBarSettings {
    QStringList hidden{};
    std::optional<QStringList> pinned{};
    QStringList order{};
    QMap<QString, QString> hotkeys{};
    QStringList stripOff{};
    std::optional<QStringList> sensors{};
    std::optional<qint64> stripMax{};

    bool operator==(const LMMenuBarSettings&) const = default;

    // Defaults when `json` is not an object.
    static LMMenuBarSettings fromJson(const QJsonValue& json);
    // `pinned`, `sensors` and `stripMax` only when present.
    QJsonObject toJson() const;
};

// One app's status icon as the hub sees it, one file per app in the hub's "icons" folder. Read strictly:
// every member but `why` and `group` present with its type; those two missing, null or a text.
struct LMMenuBarIconRecord {
    QString bundle{};
    QString name{};
    QString nameEn{};
    QString symbol{};
    QString dot{};
    QString text{};
    qint32 pid = 0;
    QString app{};
    double updated = 0;
    bool canHide = true;
    std::optional<QString> why{};
    std::optional<QString> group{};

    bool operator==(const LMMenuBarIconRecord&) const = default;

    // A process with the writer's id exists.
    bool alive() const;

    [[nodiscard]] static std::optional<LMMenuBarIconRecord> fromJson(const QJsonValue& json);
    // `why` and `group` only when present.
    QJsonObject toJson() const;
};

// The menu-bar state every suite app shares through the hub folder. Every operation takes the hub folder
// as `root`; nothing here reports an error, a missing or broken file reads as the defaults.
namespace LMMenuBar {

// HOME when set and not empty, else the account's home folder; read anew at each use.
QString home();

QString iconsDir(const QString& root);
QString settingsFile(const QString& root);
QString hiddenFile(const QString& root);
QString veltaSettingsFile(const QString& root);
QString recordFile(const QString& root, const QString& bundle);

// The most any hub file of the menu bar is read to; a larger one reads as broken.
inline constexpr qint64 fileLimit = 4 << 20;

// The hub app, and every app that can show the other apps' icons; a host's own icon is never hidden.
inline const QString hostBundle = QStringLiteral("app.delmar.os");
const QStringList& hostBundles();
bool isHost(const QString& bundle);
// "Delmar OS.app" in the person's own Applications folder, else in "/Applications".
bool hostInstalled();

// Hosts never; in one-icon mode with the hub app installed, whatever is not pinned (`pinned`, or
// `defaultPinned` when the settings have no list); otherwise what `hidden` lists.
bool isHidden(const QString& bundle, const LMMenuBarSettings& settings, bool oneIcon, bool hostInstalled,
              const QStringList& defaultPinned);
// The hidden ones of `known`, each once, in the order of `known`.
QStringList hiddenList(const QStringList& known, const LMMenuBarSettings& settings, bool oneIcon,
                       bool hostInstalled, const QStringList& defaultPinned);

// The hub writing rule, which every hub file follows: missing folders made with mode 0700, then the bytes
// written atomically at mode 0600. The reason when it failed; the old file is then whole.
[[nodiscard]] std::optional<QString> writeFile(const QByteArray& data, const QString& path);
// A hub file's JSON: pretty, keys sorted, slashes plain.
QByteArray encode(const QJsonValue& value);

// The file parsed as JSON (an object or an array); none when it is missing, not a regular file, larger
// than `fileLimit` or not JSON.
std::optional<QJsonValue> readJSON(const QString& path);
// The hub writing rule, every error swallowed.
void writeJSON(const QJsonValue& value, const QString& path);

LMMenuBarSettings settings(const QString& root);
// Every readable icon record, in the order of their file names.
QList<LMMenuBarIconRecord> registered(const QString& root);
// "icons-hidden.json"; empty unless it is a list of texts.
QStringList hidden(const QString& root);

} // namespace LMMenuBar
