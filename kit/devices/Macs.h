#pragma once

#include <QString>

#include <atomic>
#include <optional>

// The person's Macs as the node app Kordan knows them. The fleet rules reopen this namespace in their
// own files.
namespace LMMacs {

// The node app's TCP port on 127.0.0.1; changeable for the whole process.
inline std::atomic<int> kordanPort{4959};

// The node app's access token from home + "/Library/Application Support/Kordan/api.token", trimmed;
// none when the file cannot be read or holds only blanks. Read again at each call.
[[nodiscard]] std::optional<QString> kordanToken(const QString& home);

} // namespace LMMacs
