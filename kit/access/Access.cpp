/*
 * Maps permission kinds and states to their stored texts, symbols and settings targets and back,
 * describes the running program, and holds the language of the permission texts. The per-kind
 * lookups read one constant table indexed by the enum value, and parsing scans the same table, so
 * text and enum convert both ways without a second list. The language sits behind a mutex in a
 * state built on first use. It starts from the system's preferred languages and is replaced
 * through a function registered by name during static initialisation.
 */
#include "kit/access/Access.h"

#include "kit/basics/Strings.h"
#include "platform/Languages.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QRegularExpression>

#include <mutex>

namespace {

struct LanguageState {
    std::mutex lock;
    QString value = LMAccess::languageFor(preferredLanguages());
};

// A function-local static is built on first use, so a call made during another file's static
// initialisation still finds a complete state.
LanguageState& languageState() {
    static LanguageState state;
    return state;
}

// The permission texts follow the kit's language, which lies below them and can only call them by name.
void followKitLanguage() {
    LMAccess::setLanguage(LM::language());
}
// The comma expression turns the registration into a side effect of initialising this constant;
// nothing reads its value.
[[maybe_unused]] const bool kFollowsKitLanguage =
    (LMRuntime::add(QStringLiteral("LMLanguage"), QStringLiteral("changed"), &followKitLanguage), true);

struct KindRow {
    LMAccessKind kind;
    const char* raw;
    const char* symbol;
    const char* pane;
    const char* panel;
};

// clang-format off
constexpr KindRow kKinds[] = {
    {LMAccessKind::fullDisk, "fullDisk", "internaldrive.fill", "com.apple.preference.security?Privacy_AllFiles", "applications"},
    {LMAccessKind::localNetwork, "localNetwork", "wifi.router.fill", "com.apple.preference.security?Privacy_LocalNetwork", "network"},
    {LMAccessKind::notifications, "notifications", "bell.badge.fill", "com.apple.Notifications-Settings.extension", "notifications"},
    {LMAccessKind::accessibility, "accessibility", "keyboard.fill", "com.apple.preference.security?Privacy_Accessibility", "universal-access"},
    {LMAccessKind::screen, "screen", "rectangle.dashed.badge.record", "com.apple.preference.security?Privacy_ScreenCapture", "sharing"},
    {LMAccessKind::microphone, "microphone", "mic.fill", "com.apple.preference.security?Privacy_Microphone", "microphone"},
    {LMAccessKind::camera, "camera", "camera.fill", "com.apple.preference.security?Privacy_Camera", "camera"},
    {LMAccessKind::automation, "automation", "gearshape.2.fill", "com.apple.preference.security?Privacy_Automation", "applications"},
};
// clang-format on

const KindRow& row(LMAccessKind kind) {
    // Rows must stand in enum order, as the value is used directly as index: camera is 6 and reads
    // the seventh row. A new kind needs its row at the same position.
    return kKinds[static_cast<int>(kind)];
}

constexpr const char* kStates[] = {"granted", "denied", "notDetermined", "unknown"};

} // namespace

// Test and set share one lock, so two threads cannot both find m_done false. Nothing here resets
// it.
bool LMOnce::claim() {
    const std::lock_guard guard(m_lock);
    if (m_done) return false;
    m_done = true;
    return true;
}

namespace LMAccess {

const QList<LMAccessKind>& allKinds() {
    static const QList<LMAccessKind> list = [] {
        QList<LMAccessKind> kinds;
        for (const KindRow& k : kKinds)
            kinds << k.kind;
        return kinds;
    }();
    return list;
}

QString raw(LMAccessKind kind) {
    return QString::fromLatin1(row(kind).raw);
}

QString raw(LMAccessState state) {
    return QString::fromLatin1(kStates[static_cast<int>(state)]);
}

std::optional<LMAccessKind> kindFrom(const QString& text) {
    for (const KindRow& k : kKinds)
        if (text == QLatin1String(k.raw)) return k.kind;
    return std::nullopt;
}

std::optional<LMAccessState> stateFrom(const QString& text) {
    // The index of the matching text is the enum value, so "notDetermined" at 2 becomes the third
    // state. The bound must grow with kStates.
    for (int i = 0; i < 4; ++i)
        if (text == QLatin1String(kStates[i])) return static_cast<LMAccessState>(i);
    return std::nullopt;
}

QString symbol(LMAccessKind kind) {
    return QString::fromLatin1(row(kind).symbol);
}

bool validBundle(const QString& id) {
    // The anchors cover the whole text: "app.delmar.agent" passes, while an empty text, "a..b" and
    // "../a" fail.
    static const QRegularExpression pattern(QStringLiteral(R"(\A[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*\z)"));
    return pattern.match(id).hasMatch();
}

QString settingsURL(LMAccessKind kind, const std::optional<QString>& bundle) {
    QString url = QStringLiteral("x-apple.systempreferences:") + QString::fromLatin1(row(kind).pane);
    // An id that cannot stand in an address opens the pane itself.
    if (kind == LMAccessKind::notifications && bundle && validBundle(*bundle))
        url += QStringLiteral("?id=") + *bundle;
    return url;
}

QString settingsPanel(LMAccessKind kind) {
    return QString::fromLatin1(row(kind).panel);
}

// Without an application object only the id is filled in.
LMBundle mainBundle() {
    LMBundle b;
    b.id = QGuiApplication::desktopFileName();
    const QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return b;
    b.path = QCoreApplication::applicationFilePath();
    // Qt names a program after its executable and shows that name unless told otherwise: only names
    // the program set itself count.
    const QFileInfo exe(b.path);
    const QString name = QCoreApplication::applicationName();
    // For an executable "velta.bin" both "velta.bin" and "velta" count as Qt's default and leave
    // the name empty.
    if (name != exe.fileName() && name != exe.baseName()) b.name = name;
    const QString display = QGuiApplication::applicationDisplayName();
    // Qt returns the application name when no display name was set, so an equal text says nothing
    // new.
    if (display != name) b.displayName = display;
    b.bonjourServices = app->property("NSBonjourServices");
    return b;
}

bool isApp() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr &&
           !QGuiApplication::desktopFileName().isEmpty();
}

bool hasSystemPrompt(LMAccessKind kind) {
    return kind != LMAccessKind::fullDisk;
}

// Only the first preference decides, by prefix: "ru-RU" gives "ru", while "de" followed by "ru"
// gives "en". An empty list also gives "en".
QString languageFor(const QStringList& preferredLanguages) {
    const QString first = preferredLanguages.value(0, QStringLiteral("en"));
    if (first.startsWith(QLatin1String("ru"))) return QStringLiteral("ru");
    if (first.startsWith(QLatin1String("id")) || first.startsWith(QLatin1String("in")))
        return QStringLiteral("id");
    return QStringLiteral("en");
}

QString language() {
    LanguageState& state = languageState();
    const std::lock_guard guard(state.lock);
    return state.value;
}

void setLanguage(const QString& language) {
    LanguageState& state = languageState();
    const std::lock_guard guard(state.lock);
    state.value = language;
}

} // namespace LMAccess
