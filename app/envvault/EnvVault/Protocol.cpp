/*
 * Works out the reply to a request line, and reads, decodes and writes the lines themselves. A
 * request passes the name check, the index, the item and the approval in that order, and the first
 * step that fails decides the reply. Only the outcome of the approval is given a word for the log.
 */
#include "app/envvault/EnvVault/Internal.h"

#include "app/envvault/EnvStore.h"
#include "platform/Fd.h"
#include "platform/UnixSocket.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace EnvProtocol {

Answer answer(const std::optional<QString>& line,
              const std::function<std::optional<QList<EnvEntry>>()>& index,
              const std::function<SecretStore::Lookup(const QString&)>& item,
              const std::function<bool(const QString&)>& approve) {
    if (!line || !line->startsWith(QLatin1String("GET "))) return {};
    const QString name = line->mid(4);
    if (!EnvStore::validName(name)) return {QStringLiteral("BAD"), std::nullopt, name};
    const std::optional<QList<EnvEntry>> entries = index();
    if (!entries) return {QStringLiteral("LOCKED"), std::nullopt, name};
    const bool listed = std::any_of(entries->cbegin(), entries->cend(),
                                    [&](const EnvEntry& entry) { return entry.name == name; });
    if (!listed) return {QStringLiteral("NOTFOUND"), std::nullopt, name};
    // The value is fetched before approval, so approve() is not called for a key that has nothing
    // to hand out.
    const SecretStore::Lookup found = item(name);
    const std::optional<QByteArray>& value = found.value;
    if (!value) {
        // The entry is listed: a locked keyring may be what hides its item.
        if (found.error && found.error->kind == SecretStore::Failure::Locked)
            return {QStringLiteral("LOCKED"), std::nullopt, name};
        return {QStringLiteral("NOTFOUND"), std::nullopt, name};
    }
    // The bytes abc go out as "OK YWJj"; in Base64 a line feed inside the value cannot end the
    // reply line early.
    if (approve(name))
        return {QStringLiteral("OK ") + QString::fromLatin1(value->toBase64()), QStringLiteral("выдан"),
                name};
    return {QStringLiteral("DENIED"), QStringLiteral("отказ"), name};
}

std::optional<QString> readLine(int fd, qsizetype limit) {
    UnixSocket::Line line = UnixSocket::readLine(fd, limit, UnixSocket::Framing::firstFeed);
    if (line.end != UnixSocket::Line::End::feed) return std::nullopt;
    return lineOf(line.bytes.append('\n'));
}

std::optional<QString> lineOf(const QByteArray& bytes) {
    const qsizetype end = bytes.indexOf('\n');
    if (end < 0) return std::nullopt;
    // Stateless makes a character cut off at the end an error instead of keeping its bytes for a
    // next call.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString line = decoder.decode(QByteArrayView(bytes).first(end));
    // Decoding runs when the result is turned into the QString above, so the error state means
    // something only after that.
    if (decoder.hasError()) return std::nullopt;
    return line;
}

bool write(int fd, const QString& text) {
    const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
    return writeAll(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
}

} // namespace EnvProtocol
