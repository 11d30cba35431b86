/*
 * Reads the shared look file into a small set of settings and tells a caller whenever they change.
 * Parsing turns JSON into a choice or nothing, and reading applies it to the file found at the
 * current path. A watch repeats that read on folder events and on a timer, and compares each
 * result with the last one delivered. The shown theme and the accent's hue are worked out from a
 * choice on demand. Starting the appearance app is a separate task that shares no state with the
 * rest.
 */
#include "kit/look/LookBridge.h"

#include "kit/basics/FolderWatch.h"
#include "kit/look/EnvironmentLook.h"
#include "kit/look/PaletteCore.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Seven characters whose last six are hexadecimal digits.
std::optional<LMRGB> colourOf(const std::optional<QString>& text) {
    if (!text || text->size() != 7) return std::nullopt;
    // The first character is replaced whatever it was, so "x1a2b3c" reads as "#1a2b3c".
    const QString hex = QLatin1Char('#') + text->mid(1);
    if (!LMLookChoice::isColour(hex)) return std::nullopt;
    return LMRGB(hex);
}

// A missing key yields an undefined value, which is no number, so absent and mistyped settings
// fail alike. Both 0 and 1 pass.
bool unitRange(const QJsonValue& v) {
    return v.isDouble() && v.toDouble() >= 0 && v.toDouble() <= 1;
}

} // namespace

QString LMLookBridgeChoice::shownTheme() const {
    if (const std::optional<LMRGB> c = colourOf(bg))
        return c->luminance() < 0.179 ? QStringLiteral("dark") : QStringLiteral("light");
    if (theme == QLatin1String("auto")) {
        const int hour = Clock::shared().now().toLocalTime().time().hour();
        return hour >= 7 && hour <= 19 ? QStringLiteral("light") : QStringLiteral("dark");
    }
    // "system" comes back as it is; the caller has to ask the desktop which appearance that means.
    return theme;
}

std::optional<double> LMLookBridgeChoice::accentHue() const {
    const std::optional<LMRGB> c = colourOf(accent);
    if (!c) return std::nullopt;
    const double max = std::max({c->r, c->g, c->b});
    const double min = std::min({c->r, c->g, c->b});
    const double d = max - min;
    // A grey has no spread between its channels, and d is the divisor below.
    if (!(d > 0)) return 0.0;
    double h = 0;
    if (max == c->r)
        h = (c->g - c->b) / d;
    else if (max == c->g)
        h = (c->b - c->r) / d + 2;
    else
        h = (c->r - c->g) / d + 4;
    // Adding 1 lifts the negative sixths of a red that leans to blue: for (1, 0, 0.5) h is -0.5,
    // and -0.083 + 1 gives 0.917. A pure green gives 1.333, which wraps to 0.333.
    return std::fmod(h / 6 + 1, 1.0);
}

namespace LMLookBridge {

QString path() {
    if (qEnvironmentVariableIsSet("LM_LOOK_FILE")) return qEnvironmentVariable("LM_LOOK_FILE");
    return Paths::home() + QStringLiteral("/.config/delmar/look.json");
}

std::optional<LMLookBridgeChoice> parse(const QByteArray& data) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject o = document.object();
    const QJsonValue style = o.value(QLatin1String("style"));
    const QJsonValue theme = o.value(QLatin1String("theme"));
    const QJsonValue hue = o.value(QLatin1String("hue"));
    const QJsonValue glass = o.value(QLatin1String("glass"));
    const QJsonValue tint = o.value(QLatin1String("tint"));
    if (!style.isString() || !theme.isString() || !unitRange(hue) || !unitRange(glass) || !unitRange(tint))
        return std::nullopt;
    static const QStringList themes{"system", "light", "dark", "auto"};
    if (!themes.contains(theme.toString())) return std::nullopt;

    LMLookBridgeChoice c;
    c.style = style.toString();
    c.theme = theme.toString();
    c.hue = hue.toDouble();
    c.glass = glass.toDouble();
    c.tint = tint.toDouble();
    const auto number = [&o](const char* key, double fallback) {
        const QJsonValue v = o.value(QLatin1String(key));
        return v.isDouble() ? v.toDouble() : fallback;
    };
    c.radius = number("radius", 1.0);
    c.text = number("text", 1.0);
    const auto colour = [&o](const char* key) -> std::optional<QString> {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isString() && LMLookChoice::isColour(v.toString())) return v.toString();
        return std::nullopt;
    };
    c.accent = colour("accent");
    c.bg = colour("bg");
    return c;
}

std::optional<LMLookBridgeChoice> read() {
    const std::optional<QByteArray> bytes = lmReadLookFile(path());
    if (!bytes) return std::nullopt;
    return parse(*bytes);
}

struct Watch::State {
    std::function<void(const LMLookBridgeChoice&)> onChange;
    std::optional<LMLookBridgeChoice> last;
    std::unique_ptr<LMFolderWatch> folder;
    std::unique_ptr<ClockTimer> timer;

    void check() {
        const std::optional<LMLookBridgeChoice> choice = read();
        // An unreadable file leaves `last` alone, so one that vanishes and returns with the same
        // settings causes no call.
        if (!choice || choice == last) return;
        last = choice;
        onChange(*choice);
    }
};

Watch::Watch(std::unique_ptr<State> state)
    : m_state(std::move(state)) {}

// The timer and the folder watch go first: nothing calls back into a state that is being taken apart.
Watch::~Watch() {
    m_state->timer.reset();
    m_state->folder.reset();
}

std::unique_ptr<Watch> watch(std::function<void(const LMLookBridgeChoice&)> onChange) {
    auto state = std::make_unique<Watch::State>();
    state->onChange = std::move(onChange);
    // Moving the unique pointer into the handle does not move the state itself, so this pointer
    // stays good for both callbacks.
    Watch::State* const s = state.get();
    // This first check may call onChange before watch() has returned, so the callback must not
    // count on having the handle yet.
    s->check();
    s->folder = LMFolderWatch::create(path(), [s] { s->check(); });
    s->timer = Clock::shared().after(
        60s, [s] { s->check(); }, Clock::Repeat::repeating);
    // The constructor is private and open to this friend only, which rules out std::make_unique
    // here.
    return std::unique_ptr<Watch>(new Watch(std::move(state)));
}

bool openPanel() {
    const QString app = Paths::home() + QStringLiteral("/Applications/Тиснель.app");
    if (!Paths::isOwnFile(app) || ::access(QFile::encodeName(app).constData(), X_OK) != 0) return false;
    QProcess process;
    process.setProgram(app);
    // A detached process would otherwise inherit this process's standard streams.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Whether it starts is the app's business, as with any opened app.
    (void)process.startDetached();
    return true;
}

} // namespace LMLookBridge
