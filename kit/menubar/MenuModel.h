#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

// What a status item's drop-down panel shows, as plain values that the app rebuilds at every opening.
// The closures belong to the app that built them and run on the main thread.

// The colour of a pill, an info line's mark or a chart; absent lets the view choose.
enum class LMMenuTone { green, yellow, orange, red, blue, purple, gray };

// One clickable row, also one tile of a tile group.
struct LMMenuRow {
    // The row's identity within the model.
    QString id;
    QString title;
    std::optional<QString> symbol;
    // A short badge at the trailing edge, coloured by `tone`.
    std::optional<QString> pill;
    std::optional<LMMenuTone> tone;
    // A secondary text shown in the row.
    std::optional<QString> value;
    // A disabled row is shown but does nothing.
    bool enabled = true;
    // The panel stays open after the action and rebuilds its content.
    bool keepOpen = false;
    // With ⌘ held, runs the row while the panel is open.
    std::optional<QString> cmdKey;
    // The row's tooltip.
    std::optional<QString> hint;
    std::function<void()> run;
};

// A row with a switch; the row asks `isOn` whenever it draws.
struct LMMenuToggle {
    QString id;
    QString title;
    std::optional<QString> symbol;
    std::function<bool()> isOn;
    std::function<void(bool)> set;
};

struct LMMenuEntry;
using LMMenuEntries = std::vector<LMMenuEntry>;

// A row that folds out further entries, of any kind, below itself.
struct LMMenuSub {
    QString id;
    QString title;
    std::optional<QString> symbol;
    std::optional<QString> pill;
    std::optional<LMMenuTone> tone;
    LMMenuEntries rows;
};

// A small chart of one series, left to right.
struct LMMenuChart {
    QString id;
    QList<double> values;
    // The value at the top of the scale; absent lets the view choose.
    std::optional<double> top;
    std::optional<LMMenuTone> tone;
    std::optional<QString> left;
    std::optional<QString> right;
    std::optional<QString> caption;
};

// One entry of the panel: exactly one of the kinds below.
struct LMMenuEntry {
    // The title of a section.
    struct Header {
        QString text;
    };
    // A line that does nothing when clicked; the tone colours its mark, `strong` emphasises it.
    struct Info {
        QString text;
        std::optional<LMMenuTone> tone;
        std::optional<QString> symbol;
        bool strong = false;
    };
    // Rows drawn as tiles in a grid.
    struct Tiles {
        QList<LMMenuRow> rows;
    };
    struct Separator {};

    using Kind =
        std::variant<Header, Info, LMMenuRow, LMMenuToggle, LMMenuSub, Tiles, LMMenuChart, Separator>;
    Kind kind;

    static LMMenuEntry header(QString text) { return {Header{std::move(text)}}; }
    static LMMenuEntry info(QString text, std::optional<LMMenuTone> tone, std::optional<QString> symbol,
                            bool strong) {
        return {Info{std::move(text), tone, std::move(symbol), strong}};
    }
    static LMMenuEntry action(LMMenuRow row) { return {std::move(row)}; }
    static LMMenuEntry toggle(LMMenuToggle toggle) { return {std::move(toggle)}; }
    static LMMenuEntry submenu(LMMenuSub sub) { return {std::move(sub)}; }
    static LMMenuEntry tiles(QList<LMMenuRow> rows) { return {Tiles{std::move(rows)}}; }
    static LMMenuEntry chart(LMMenuChart chart) { return {std::move(chart)}; }
    static LMMenuEntry separator() { return {Separator{}}; }

    // The payload when the entry is of kind T, else nullptr.
    template <typename T> const T* as() const { return std::get_if<T>(&kind); }
};
