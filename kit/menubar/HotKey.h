#pragma once

#include "kit/basics/Quit.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

// A global hot key as the hub keeps it: the key's Mac virtual key code and the Mac modifier mask, with
// a short text form ("⌃⌥K", "⇧⌘Space") that the hub's settings store.
struct LMHotKey {
    quint32 keyCode = 0;
    quint32 modifiers = 0;

    bool operator==(const LMHotKey&) const = default;

    struct Mod {
        QString symbol;
        quint32 mask;
    };
    // ⌃ ⌥ ⇧ ⌘: the order of the symbols in a text.
    static const QList<Mod>& mods();
    // Every key a hot key may use, each name and code once.
    static const QList<std::pair<QString, quint32>>& keys();

    // The modifier symbols, then the key's name ("?" for a code outside the table).
    QString text() const;
    // Modifier symbols anywhere and repeated, blanks ignored, the key name in any case; no separator.
    // Without a modifier only the keys whose names begin with "F".
    static std::optional<LMHotKey> parse(const QString& text);
    // A key press: ⌘ is Ctrl, ⌃ Meta, ⌥ Alt, ⇧ Shift; other flags are ignored.
    static std::optional<LMHotKey> parse(quint16 keyCode, LMQuit::Modifiers flags);
};
