/*
 * Translates hot keys between a key code with a modifier mask and a short text, by way of two
 * tables. `text` writes the modifier symbols in table order and then the key's name; `parse` of a
 * text strips the symbols and looks up what is left. `parse` of a key press builds a mask from the
 * flags and sends the result through both of these, so one rule on modifiers governs typed and
 * pressed keys.
 */
#include "kit/menubar/HotKey.h"

const QList<LMHotKey::Mod>& LMHotKey::mods() {
    static const QList<Mod> table{{QStringLiteral("⌃"), 0x1000},
                                  {QStringLiteral("⌥"), 0x800},
                                  {QStringLiteral("⇧"), 0x200},
                                  {QStringLiteral("⌘"), 0x100}};
    return table;
}

const QList<std::pair<QString, quint32>>& LMHotKey::keys() {
    static const QList<std::pair<QString, quint32>> table = [] {
        QList<std::pair<QString, quint32>> t;
        // Gives consecutive codes from `first`, so the order of the names is data: in the second
        // run B is 11 and Q is 12. A name inserted in a run shifts every code after it.
        const auto run = [&t](std::initializer_list<const char*> names, quint32 first) {
            for (const char* name : names)
                t.append({QString::fromUtf8(name), first++});
        };
        run({"A", "S", "D", "F", "H", "G", "Z", "X", "C", "V"}, 0);
        run({"B", "Q", "W", "E", "R", "Y", "T"}, 11);
        run({"1", "2", "3", "4", "6", "5", "=", "9", "7", "-", "8", "0", "]", "O", "U", "[", "I", "P"}, 18);
        run({"L", "J", "'", "K", ";", "\\", ",", "/", "N", "M", "."}, 37);
        run({"`"}, 50);
        const std::pair<const char*, quint32> named[] = {
            {"Space", 49}, {"⏎", 36},    {"⇥", 48},     {"⌫", 51},    {"⎋", 53},  {"F1", 122}, {"F2", 120},
            {"F3", 99},    {"F4", 118},  {"F5", 96},    {"F6", 97},   {"F7", 98}, {"F8", 100}, {"F9", 101},
            {"F10", 109},  {"F11", 103}, {"F12", 111},  {"←", 123},   {"→", 124}, {"↓", 125},  {"↑", 126},
            {"Home", 115}, {"End", 119}, {"PgUp", 116}, {"PgDn", 121}};
        for (const auto& [name, code] : named)
            t.append({QString::fromUtf8(name), code});
        return t;
    }();
    return table;
}

QString LMHotKey::text() const {
    QString out;
    for (const Mod& m : mods())
        if (modifiers & m.mask) out += m.symbol;
    for (const auto& [name, code] : keys())
        if (code == keyCode) return out + name;
    // No key is named "?", so this text does not parse back.
    return out + QLatin1Char('?');
}

std::optional<LMHotKey> LMHotKey::parse(const QString& text) {
    QString rest = text;
    rest.remove(QLatin1Char(' '));
    quint32 modifiers = 0;
    for (const Mod& m : mods()) {
        if (!rest.contains(m.symbol)) continue;
        modifiers |= m.mask;
        // Removes every occurrence, so a repeated symbol counts once. "⌃⌥k" leaves "k" with the
        // mask 0x1000 | 0x800 = 0x1800, and K is code 40.
        rest.remove(m.symbol);
    }
    rest = rest.toUpper();
    for (const auto& [name, code] : keys()) {
        // Both sides are upper-cased because names such as "Space" and "PgUp" are mixed case. An
        // empty rest, from modifiers alone, matches no name.
        if (name.toUpper() != rest) continue;
        if (modifiers == 0 && !rest.startsWith(QLatin1Char('F'))) return std::nullopt;
        return LMHotKey{code, modifiers};
    }
    return std::nullopt;
}

std::optional<LMHotKey> LMHotKey::parse(quint16 keyCode, LMQuit::Modifiers flags) {
    using M = LMQuit::Modifier;
    quint32 modifiers = 0;
    if (flags.testFlag(M::control)) modifiers |= 0x1000;
    if (flags.testFlag(M::option)) modifiers |= 0x800;
    if (flags.testFlag(M::shift)) modifiers |= 0x200;
    if (flags.testFlag(M::command)) modifiers |= 0x100;
    const LMHotKey key{keyCode, modifiers};
    const bool listed =
        std::any_of(keys().begin(), keys().end(), [&](const auto& row) { return row.second == keyCode; });
    // The trip through the text applies the rule for keys without modifiers: code 40 alone reads
    // "K" and is refused, code 122 alone reads "F1" and passes.
    if (!listed || !parse(key.text())) return std::nullopt;
    return key;
}
