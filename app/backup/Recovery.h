#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The recovery phrase: 24 words that are the password of every restic repository of the application.
namespace Recovery {

// The 256 words in index order; the word at index i stands for the byte value i.
const QStringList& words();

// 24 words chosen by 24 bytes of the system's secure random source, joined by single spaces. None
// when the random source fails: a phrase is never made from anything else.
[[nodiscard]] std::optional<QString> newPhrase();

// A typed or pasted phrase in its stored form: lower case, cut at every white-space character (line
// breaks included), comma and hyphen, empty pieces dropped, joined by single spaces.
QString normalize(const QString& typed);

} // namespace Recovery

// A text sealed under a password into a small JSON file (".arkelkey"): PBKDF2-HMAC-SHA256 derives an
// AES-256-GCM key from the password and a random salt.
namespace KeyFile {

// The work factor of new files.
inline constexpr quint32 defaultRounds = 1'000'000;
// The largest file opening reads: a sealed phrase is small, and a transfer bundle with every key of
// the environment vault (each at most 64 KiB) stays well below it.
inline constexpr qint64 maxFileBytes = qint64(64) << 20;
// Opening accepts only this range, which bounds what a file handed to us can cost.
#ifdef ARKEL_FUZZ_BUILD
// The fuzz build alone takes tiny work factors, so that every input it tries costs little.
inline constexpr quint32 minRounds = 1;
inline constexpr quint32 maxRounds = 1'000;
#else
inline constexpr quint32 minRounds = 100'000;
inline constexpr quint32 maxRounds = 20'000'000;
#endif

// The bytes of a new key file; two seals of the same text never give the same file. `rounds` other
// than the default only make files for checking how opening treats them.
[[nodiscard]] Result<QByteArray> seal(const QString& text, const QString& password,
                                      quint32 rounds = defaultRounds);

// The sealed text, or none: a wrong password, a damaged or altered file, another format version and a
// work factor out of range all look the same to the caller.
[[nodiscard]] std::optional<QString> open(const QByteArray& file, const QString& password);

} // namespace KeyFile
