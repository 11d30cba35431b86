#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The few settings of the shared look that an app drawing its own interface can follow.
struct LMLookBridgeChoice {
    QString style = QStringLiteral("violet");
    double hue = 0.72;
    double glass = 0;
    double tint = 0;
    QString theme = QStringLiteral("system");
    double radius = 1;
    double text = 1;
    std::optional<QString> accent{}, bg{};

    // Exact, field by field.
    bool operator==(const LMLookBridgeChoice&) const = default;

    // An own background decides by its darkness; "auto" is light from 7:00 to 19:59 local time.
    QString shownTheme() const;
    // The own accent's hue, 0 up to but excluding 1 (0 for a grey); none without an accent.
    std::optional<double> accentHue() const;
};

// A light, read-only view of the shared look file, for apps without the look model. It never writes,
// stores nothing and works out the file's location at every use.
namespace LMLookBridge {

// $LM_LOOK_FILE as it is, else "~/.config/delmar/look.json".
QString path();
// Lenient: secondary values that are missing or odd fall back to their defaults, a bad colour is left
// out; only a missing or bad style, theme, hue, glass or tint makes the whole file unusable.
std::optional<LMLookBridgeChoice> parse(const QByteArray& data);
std::optional<LMLookBridgeChoice> read();

// A running watch: it ends, timer and folder watch with it, when the handle goes.
class Watch {
public:
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    struct State;

private:
    friend std::unique_ptr<Watch> watch(std::function<void(const LMLookBridgeChoice&)> onChange);
    explicit Watch(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// Delivers the file's choice now when it is readable, then every change of it that the folder watch
// or a 60 s poll notices, never the same choice twice in a row. Call on a thread with an event loop.
[[nodiscard]] std::unique_ptr<Watch> watch(std::function<void(const LMLookBridgeChoice&)> onChange);

// Starts the suite's appearance app, "~/Applications/Тиснель.app", detached; true when it was there as
// an executable file of the person's that no one else may change.
bool openPanel();

} // namespace LMLookBridge
