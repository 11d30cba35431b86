#pragma once

#include "kit/menubar/HotKey.h"
#include "platform/AtomicFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QObject>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class ClockTimer;
class Defaults;
namespace Notices {
class Watch;
}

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
[[nodiscard]] std::optional<QString> writeFile(const QByteArray& data, const QString& path,
                                               Flush flush = Flush::toDisk);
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

// The hub folder for callers without one of their own; `home()` + "/Library/Application Support/Lumora/hub"
// until set.
QString root();
void setRoot(const QString& root);

// The notices between the suite's apps. The registered and open notices carry the bundle id as object,
// the settings notice none (an empty object).
QString settingsNotice();
QString registeredNotice();
QString openNotice();

// The shared defaults suite "app.delmar.shared", opened once; null when it cannot be opened, and then
// every read gives nothing and every write does nothing.
inline const QString sharedSuite = QStringLiteral("app.delmar.shared");
Defaults* sharedDefaults();
// "menubar.show." + bundle: false hides the app's own icon while a host app runs.
std::optional<bool> sharedShow(const QString& bundle);
void setSharedShow(const QString& bundle, bool show);
std::optional<qint64> sharedPriority(const QString& bundle);
std::optional<QString> sharedGroup(const QString& bundle);

// How long a hidden icon stays in view after a peek.
inline constexpr int peekSeconds = 60;

// The first host app with an announced running copy.
std::optional<QString> runningHost();

// The five dot words a record carries.
QString normalDot(const QString& dot);
// What the dot means, in Russian for "ru…", Indonesian for "id…", else English.
QString dotWord(const QString& dot, const QString& lang);

// Shows or hides the bundle: through `hidden` outside one-icon mode, through `pinned` (from then on
// present) in it.
void setShown(const QString& bundle, bool shown, LMMenuBarSettings& settings, bool oneIcon,
              const QStringList& defaultPinned);

// Each bundle id's place is its first offset in `order`; placed items first by place, the rest after
// them, ties kept in the order given.
template <typename T, typename Id> QList<T> ordered(const QList<T>& items, const QStringList& order, Id id) {
    const auto place = [&](const T& item) {
        const qsizetype at = order.indexOf(id(item));
        return at < 0 ? order.size() : at;
    };
    QList<T> out = items;
    std::stable_sort(out.begin(), out.end(), [&](const T& a, const T& b) { return place(a) < place(b); });
    return out;
}
// The items at `from` moved as one block, in offset order, to stand before the item at `to`. Offsets
// outside the list are ignored; `to` is held to 0 and the count.
QStringList moved(const QStringList& items, const QList<qsizetype>& from, qsizetype to);

// Writes "menubar.json", then posts the settings notice when `notify`. The reason when the write failed.
std::optional<QString> save(const LMMenuBarSettings& settings, const QString& root, bool notify);
// Writes "icons-hidden.json"; posts nothing.
std::optional<QString> saveHidden(const QStringList& bundles, const QString& root);
// The hub settings' "oneIcon" when it is a Boolean; true in every other case.
bool oneIcon(const QString& root);

// Stamps `updated` with the clock's now and writes the record, then posts the registered notice when
// `notify`. Refused, like any failed write, with the reason; a bundle id that cannot name a file is
// refused before anything is written.
std::optional<QString> registerRecord(LMMenuBarIconRecord record, const QString& root, bool notify);
// Deletes the bundle's record file; a failure, or a bundle id that cannot name a file, is ignored.
void forget(const QString& bundle, const QString& root);
// Asks the app with that bundle id to bring its icon into view and open its panel.
void requestOpen(const QString& bundle);

// Names in Russian and English.
using Names = std::pair<QString, QString>;
// An application bundle's display names from "Contents/Info.plist" and the "ru" and "en"
// "Contents/Resources/<lang>.lproj/InfoPlist.strings"; the process name when the bundle names none.
Names ownNames(const QString& bundlePath);
// This program's names: its ".app" folder's when it runs from one, else its desktop entry's Name[ru],
// Name[en] and Name, else the process name.
Names ownNames();
// The name a strings table (UTF-8 text) gives for "CFBundleDisplayName", else "CFBundleName".
std::optional<QString> localizedName(const QByteArray& strings);
// A desktop entry's names (Name[ru], else Name; Name[en], else Name) from its [Desktop Entry] group; none
// without a Name.
std::optional<Names> desktopNames(const QByteArray& entry);

} // namespace LMMenuBar

// ---- the icon controller ----

// The little the controller needs of a status item; the tray item does it, tests fake it.
class LMBarItem {
public:
    virtual ~LMBarItem() = default;
    virtual bool isVisible() const = 0;
    virtual void setVisible(bool visible) = 0;
    virtual void setToolTip(const QString& text) = 0;
    // The logical size of the icon shown, none without one; a new size resizes it.
    virtual std::optional<QSizeF> iconSize() const = 0;
    virtual void setIconSize(const QSizeF& size) = 0;
    // Called after every new icon.
    std::function<void()> iconChanged;
    // Opens the item's menu as a click does.
    virtual void click() = 0;
    // Where the item is on screen; empty when the item does not know.
    virtual QRect rect() const = 0;
};

// Grabs hot keys for the whole desktop; the default one grabs nothing. `pressed` is called on the
// main thread with the grab's reference.
class LMHotKeySystem {
public:
    virtual ~LMHotKeySystem() = default;
    // A reference to the grab, none when refused.
    virtual std::optional<int> grab(const LMHotKey& key) = 0;
    virtual void release(int ref) = 0;
    std::function<void(int ref)> pressed;

    // Not owned; null restores the default.
    static void setShared(LMHotKeySystem* system);
    static LMHotKeySystem& shared();
};

// Ties one app's status item to the hub: writes its icon record when its looks change, shows or hides it
// as the hub files and the shared defaults ask, registers its hot key and peeks on the hot key or when
// the hub asks to open it. Lives on the main thread as long as its item.
class LMMenuBarIcon : public QObject {
    Q_OBJECT

public:
    // `item` is not owned and must outlive the controller. Without `bundle` the main bundle's id, else
    // the process name; without `names` the program's own.
    LMMenuBarIcon(LMBarItem* item, QString symbol, std::optional<QString> bundle,
                  std::optional<LMMenuBar::Names> names, QString root, std::function<void()> open,
                  QObject* parent = nullptr);
    ~LMMenuBarIcon() override;

    LMBarItem* item() const { return m_item; }
    QString bundle() const { return m_bundle; }
    QString symbol() const { return m_symbol; }
    // Written with the next report.
    void setSymbol(const QString& symbol) { m_symbol = symbol; }
    LMMenuBar::Names names() const { return m_names; }
    std::function<void()> open;
    bool hiddenBySettings() const { return m_hiddenBySettings; }
    std::optional<LMHotKey> hotKey() const { return m_hotKey; }

    // Re-reads the hub and applies visibility and the hot key.
    void apply();
    // Stores the three and writes the record when it changed.
    void report(const QString& dot, const QString& text, const QString& why);
    // Brings a hidden icon into view for a minute, then opens the app's menu or panel.
    void peek();

    // The controller whose peek a hot key runs: the last one that registered one.
    static LMMenuBarIcon* hotKeyOwner();

    // The record the controller would write now, `updated` 0.
    LMMenuBarIconRecord record() const;

private:
    void registerRecord();
    void registerHotKey();
    void fitIcon();
    void showAsSettingsSay();

    LMBarItem* m_item;
    QString m_bundle;
    QString m_symbol;
    LMMenuBar::Names m_names;
    bool m_hiddenBySettings = false;
    std::optional<LMHotKey> m_hotKey;
    std::optional<QDateTime> m_peekUntil;
    std::unique_ptr<ClockTimer> m_peekTimer;
    std::unique_ptr<ClockTimer> m_openTimer;
    std::optional<int> m_hotKeyRef;
    std::optional<LMMenuBarIconRecord> m_last;
    QString m_dot = QStringLiteral("gray");
    QString m_text;
    QString m_why;
    const QString m_root;
    std::unique_ptr<Notices::Watch> m_settingsWatch;
    std::unique_ptr<Notices::Watch> m_openWatch;
};
