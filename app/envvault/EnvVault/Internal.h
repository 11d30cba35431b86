#pragma once

#include "app/envvault/EnvCLI.h"
#include "app/envvault/EnvEntry.h"
#include "platform/SecretStore.h"

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <chrono>
#include <functional>
#include <optional>

// What the vault's own sources share among themselves and with its tests; the rest of the
// application goes through the headers beside this folder.

namespace EnvStore {

// env.json in the data folder.
QString indexPath();
// ARKEL_DOC_FILE when set (even empty), else ~/Projects/axis-kit/ДОСТУПЫ.md.
QString docFile();
// The text of the access document; empty when it is missing, cannot be read, is larger than a person's
// notes on their services ever are (16 MiB) or is not UTF-8.
QString document();

} // namespace EnvStore

namespace EnvFile {

// The position of the quote that closes `text` (which follows the opening `quote`); inside double
// quotes a backslash protects the character after it.
std::optional<qsizetype> closing(QStringView text, QChar quote);

} // namespace EnvFile

namespace EnvUsage {

// "--include=*.<ext>" for the searched endings: md, sh, zsh, py, swift, dart, ts, tsx, js, mjs, cs,
// yml, yaml, toml, plist (so neither .env nor JSON files).
const QStringList& included();
// "--exclude-dir=<name>" for the key-file walk's skipped folders in text order, then Library, Temp
// and Logs: skipped at any depth.
const QStringList& excluded();

} // namespace EnvUsage

namespace EnvCLI {

// Writes `text` and a line feed to `streams.err`; a failed write is ignored.
void err(const QString& text, Streams streams = {});

// env-get: asks the running application for one key's value and writes it to `streams.out` exactly
// as stored. 0: written; 1: no such key; 2: usage; 3: not granted or an unreadable grant; 4: the
// application does not answer; 5: the value could not be written; 6: the keyring is locked.
int get(const QStringList& arguments, Streams streams = {});

} // namespace EnvCLI

// The lines of the bridge's socket (see EnvBridge), for both its ends: the bridge and env-get.
namespace EnvProtocol {

// What a reply line and the log are made of for one request line.
struct Answer {
    // The reply without its line feed; none closes the connection without a reply.
    std::optional<QString> reply;
    // "выдан" for a grant, "отказ" for a refusal; none for what is not logged.
    std::optional<QString> logged;
    QString name;

    bool operator==(const Answer&) const = default;
};

// The reply to one request line. `index` gives the index's entries (none when a locked keyring hides
// which keys exist) and `item` a key's value, `approve` asks for access (it may wait); each is called only
// when the request gets that far.
Answer answer(const std::optional<QString>& line,
              const std::function<std::optional<QList<EnvEntry>>()>& index,
              const std::function<SecretStore::Lookup(const QString&)>& item,
              const std::function<bool(const QString&)>& approve);

// One line, read in pieces of at most 4096 bytes until a line feed, the end, an error, or `limit`
// bytes; none without a line feed or for invalid UTF-8. Reads at most `limit` + 4095 bytes.
std::optional<QString> readLine(int fd, qsizetype limit);
// The line before the first line feed of `bytes`, decoded strictly as UTF-8 (a BOM stays).
std::optional<QString> lineOf(const QByteArray& bytes);
// Writes `text` and a line feed; false when not every byte could be written.
[[nodiscard]] bool write(int fd, const QString& text);

} // namespace EnvProtocol
