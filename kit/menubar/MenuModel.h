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

    // The hint, else the title, then " (⌘K)" for a row with a ⌘ key.
    QString helpText() const;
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

    // The series reduced to `count` means of even buckets; unchanged when it is no longer.
    static QList<double> downsample(const QList<double>& values, int count);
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

    bool isSeparator() const { return as<Separator>(); }
    bool isHeader() const { return as<Header>(); }
    // A click can do something.
    bool isInteractive() const;
};

// What one panel shows.
struct LMMenuModel {
    LMMenuEntries entries;
    // A button that opens the look settings.
    bool lookButton = true;
    // The search field always; without it only past 16 rows.
    bool searchable = false;

    // Actions and toggles 1, tile groups their tiles, submenus 1 and their own rows.
    static int rowCount(const LMMenuEntries& entries);
    bool wantsSearch() const;
    // Separators and headers tidied on this one level: no leading, doubled or trailing separator, no header
    // without content, of two headers in a row only the later.
    static LMMenuEntries normalized(const LMMenuEntries& entries);
    LMMenuEntries normalizedEntries() const { return normalized(entries); }
    // The entries whose texts hold the trimmed query, without regard to case, tidied; headers and charts
    // go, submenus keep their matching entries and count them in their pill.
    static LMMenuEntries filtered(const LMMenuEntries& entries, const QString& query);
    // Every row, tile and row inside a submenu, depth first.
    static QList<LMMenuRow> allRows(const LMMenuEntries& entries);
    QList<LMMenuRow> allRows() const { return allRows(entries); }
    std::optional<LMMenuRow> row(const QString& id) const;
    // The first enabled row with this ⌘ key, without regard to case.
    std::optional<LMMenuRow> rowForCmdKey(const QString& key) const;
};

// The panel's vertical split.
struct LMMenuLayout {
    double window = 0;
    // The rows' scrolling area; none when everything fits.
    std::optional<double> scroll;

    bool operator==(const LMMenuLayout&) const = default;

    // Never lower than 60, a scrolling area never lower than 80.
    static LMMenuLayout fit(double content, double chrome, double limit);
};
