#pragma once

#include <QString>

// The texts name macOS things (this Mac, the Keychain, Touch ID, Finder, ⌘) that the Linux build
// replaces. The one table of their Linux words lives here, for the application's texts and the kit's
// alike; each text keeps its wording but for those words.
namespace PlatformWords {

struct Row {
    // "ru" or "en": the language of the texts the row applies to.
    const char* language;
    const char* mac;
    const char* here;
};

// The rows in the order they apply: whole phrases before the words they contain.
const Row* begin();
const Row* end();

// `text` with the table applied: Russian rows to a text in Cyrillic, English rows to any other. A
// word matches only whole. A replacement that starts the text keeps the case of the text's own first
// letter, one that starts a later sentence starts with a capital; an English replacement's own article
// ("the keyring") gives way to a determiner or possessive already before the word ("your keyring").
QString apply(const QString& text);

} // namespace PlatformWords
