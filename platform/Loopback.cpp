#include "platform/Loopback.h"

#include "platform/AtomicFile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace Loopback {

namespace {

constexpr int kListen = 0x0A;

std::mutex& rootMutex() {
    static std::mutex mutex;
    return mutex;
}

QString& root() {
    static QString value;
    return value;
}

// One word of the kernel's address column: a 32-bit number printed in the host's byte order, so its
// bytes in memory are the address bytes.
bool word(const QByteArray& hex, std::array<unsigned char, 4>& out) {
    bool ok = false;
    const quint32 value = hex.toUInt(&ok, 16);
    if (!ok || hex.size() != 8) return false;
    std::memcpy(out.data(), &value, 4);
    return true;
}

// Whether a local address column ("0100007F" or 32 digits for IPv6) takes connections to 127.0.0.1.
bool takesLoopback(const QByteArray& hex, bool v6) {
    const std::array<unsigned char, 4> loopback{127, 0, 0, 1};
    const std::array<unsigned char, 4> any{0, 0, 0, 0};
    if (!v6) {
        std::array<unsigned char, 4> address{};
        if (!word(hex, address)) return false;
        return address == loopback || address == any;
    }
    if (hex.size() != 32) return false;
    std::array<unsigned char, 16> address{};
    for (int i = 0; i < 4; ++i) {
        std::array<unsigned char, 4> part{};
        if (!word(hex.mid(i * 8, 8), part)) return false;
        std::memcpy(address.data() + i * 4, part.data(), 4);
    }
    const bool zeroPrefix =
        std::all_of(address.begin(), address.begin() + 10, [](unsigned char b) { return b == 0; });
    if (!zeroPrefix) return false;
    const bool zeroRest =
        std::all_of(address.begin() + 10, address.end(), [](unsigned char b) { return b == 0; });
    if (zeroRest) return true; // ::, which also takes IPv4 unless the socket is IPv6-only
    // ::ffff:127.0.0.1 and ::ffff:0.0.0.0, an IPv4 address held by an IPv6 socket.
    if (address[10] != 0xff || address[11] != 0xff) return false;
    std::array<unsigned char, 4> v4{};
    std::memcpy(v4.data(), address.data() + 12, 4);
    return v4 == loopback || v4 == any;
}

QByteArray readTable(const QString& path) {
    // A proc file reports no size; read until its end. A line is about 150 bytes: this holds some
    // hundred thousand sockets.
    const FileContents file = readRegularFile(path, qint64(64) << 20);
    return file.status == FileContents::Status::Read ? file.data : QByteArray();
}

} // namespace

QList<uint> owners(const QByteArray& table, quint16 port, bool v6) {
    QList<uint> result;
    const QList<QByteArray> lines = table.split('\n');
    // The first line names the columns.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
        if (fields.size() < 8) continue;
        bool ok = false;
        if (fields[3].toInt(&ok, 16) != kListen || !ok) continue;
        const QByteArray& local = fields[1];
        const qsizetype colon = local.indexOf(':');
        if (colon < 0) continue;
        const uint localPort = local.mid(colon + 1).toUInt(&ok, 16);
        if (!ok || localPort != port) continue;
        if (!takesLoopback(local.left(colon), v6)) continue;
        const uint uid = fields[7].toUInt(&ok, 10);
        if (!ok) continue;
        result.append(uid);
    }
    return result;
}

Listeners check(quint16 port, uid_t uid) {
    const QString base = procRoot();
    QList<uint> all = owners(readTable(base + QStringLiteral("/net/tcp")), port, false);
    all += owners(readTable(base + QStringLiteral("/net/tcp6")), port, true);
    if (all.isEmpty()) return Listeners::none;
    for (const uint owner : std::as_const(all))
        if (owner != uid) return Listeners::foreign;
    return Listeners::own;
}

bool ownListener(quint16 port) {
    return check(port, ::getuid()) == Listeners::own;
}

void setProcRoot(const QString& value) {
    const std::lock_guard lock(rootMutex());
    root() = value;
}

QString procRoot() {
    const std::lock_guard lock(rootMutex());
    return root().isEmpty() ? QStringLiteral("/proc") : root();
}

} // namespace Loopback
