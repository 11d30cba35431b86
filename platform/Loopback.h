#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/types.h>

// Who listens on a loopback port. Any local account may bind a port; before a client hands a token or
// a request to whoever answers on 127.0.0.1, it asks whether every listener there is its own account's.
// The answer comes from the kernel's socket tables, /proc/net/tcp and /proc/net/tcp6.
namespace Loopback {

enum class Listeners {
    none,    // nobody listens for 127.0.0.1 on the port
    own,     // every such listener belongs to the account asked about
    foreign, // at least one belongs to another account
};

// The owners of the listening sockets in one socket table (the text of /proc/net/tcp, or of tcp6 when
// `v6`) that take connections to 127.0.0.1 on `port`: bound to 127.0.0.1, to 0.0.0.0, to :: or to
// ::ffff:127.0.0.1. Lines that do not read are skipped.
[[nodiscard]] QList<uint> owners(const QByteArray& table, quint16 port, bool v6);

// Both tables under the /proc root; a table that cannot be read holds no listener.
[[nodiscard]] Listeners check(quint16 port, uid_t uid);
// `check` for the calling process's real user.
[[nodiscard]] bool ownListener(quint16 port);

// The folder that stands for /proc (tests point it at a fixture); empty gives "/proc" back.
void setProcRoot(const QString& root);
[[nodiscard]] QString procRoot();

} // namespace Loopback
