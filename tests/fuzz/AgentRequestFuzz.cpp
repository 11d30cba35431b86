// The file agent's request line on arbitrary bytes, answered as the server answers it: against a
// throw-away home folder made anew for each input (the key is "k", and "~" at the start of a path,
// from or to stands for the home folder, whose name changes from run to run), with the media roots
// inside it.
// A line whose "data" member is plain Base64 reads, without it as a JSON string, as the whole line, and
// that Base64 decoded in place gives the bytes it gives decoded apart.
// Every reply is an object with a boolean "ok"; a failure has exactly "ok", "error" and "code", one of
// the four codes.
#include "kit/agent/Agent.h"
#include "kit/agent/AgentServer.h"
#include "kit/agent/AgentServer/Reply.h"
#include "platform/Crypto.h"
#include "tests/fuzz/Fuzz.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSet>

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

const QString kKey = QStringLiteral("k");

QString g_root;

QString home() {
    return g_root + QStringLiteral("/home");
}

// A few files, folders and links to find, read and change.
void makeHome() {
    QDir(home()).removeRecursively();
    QDir(g_root + QStringLiteral("/media")).removeRecursively();
    QDir().mkpath(home() + QStringLiteral("/docs/sub"));
    QDir().mkpath(g_root + QStringLiteral("/media/stick"));
    QFile file(home() + QStringLiteral("/docs/a.txt"));
    if (file.open(QIODevice::WriteOnly)) file.write("alpha\n");
    file.close();
    QFile::link(home() + QStringLiteral("/docs"), home() + QStringLiteral("/link"));
    QFile::link(QStringLiteral("/etc/hostname"), home() + QStringLiteral("/out"));
}

bool within(const QString& inner, const QString& outer) {
    return inner == outer || inner.startsWith(outer + QLatin1Char('/'));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string name = (QDir::tempPath() + QStringLiteral("/agent-fuzz-XXXXXX")).toStdString();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    g_root = QString::fromStdString(name);
    // The trash and the agent's own folder stay inside too.
    qputenv("HOME", QFile::encodeName(home()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(g_root + QStringLiteral("/share")));
    LMAgent::setHome(home());
    LMAgent::setDir(home() + QStringLiteral("/Library/Application Support/Lumora/agent"));
    LMAgent::setSystemTCC(g_root + QStringLiteral("/no-tcc.db"));
    LMAgentServer::setMediaRoots({g_root + QStringLiteral("/media/")});
    std::atexit([] { QDir(g_root).removeRecursively(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray line = Fuzz::bytes(data, size);
    const QJsonDocument document = QJsonDocument::fromJson(line);
    // A line read with its "data" left where it lies reads as the whole line read as JSON.
    if (const std::optional<LMAgentReply::Parsed> parsed = LMAgentReply::parse(line)) {
        QJsonObject joined = parsed->fields;
        if (parsed->data) joined.insert(QStringLiteral("data"), QString::fromLatin1(*parsed->data));
        FUZZ_CHECK(document.isObject() && joined == document.object());
        // Decoded where it lies, the same bytes as decoded apart.
        if (parsed->data) {
            QByteArray inPlace = parsed->data->toByteArray();
            const std::optional<QByteArray> apart = Crypto::fromStrictBase64(*parsed->data);
            const std::optional<qsizetype> size =
                Crypto::fromStrictBase64InPlace(inPlace.data(), inPlace.size());
            FUZZ_CHECK(apart.has_value() == size.has_value());
            FUZZ_CHECK(!size || inPlace.left(*size) == *apart);
        }
    }
    QJsonObject request = document.isObject() ? document.object() : QJsonObject();
    for (const QString& field : {QStringLiteral("path"), QStringLiteral("from"), QStringLiteral("to")}) {
        const QString value = request.value(field).toString();
        if (value.startsWith(QLatin1Char('~'))) request.insert(field, home() + value.mid(1));
    }
    makeHome();
    // A folder copied into itself, also through a link, would copy what it makes on and on.
    const QString from =
        LMAgentServer::realPath(QDir::cleanPath(request.value(QStringLiteral("from")).toString()));
    const QString to =
        LMAgentServer::realPath(QDir::cleanPath(request.value(QStringLiteral("to")).toString()));
    if (request.value(QStringLiteral("op")) == QStringLiteral("copy") && !from.isEmpty() && within(to, from))
        return 0;

    const QJsonObject reply = LMAgentServer::handle(request, kKey, home());
    FUZZ_CHECK(reply.value(QStringLiteral("ok")).isBool());
    if (reply.value(QStringLiteral("ok")).toBool()) {
        if (request.value(QStringLiteral("op")) == QStringLiteral("read"))
            FUZZ_CHECK(reply.value(QStringLiteral("data")).isString());
        return 0;
    }
    FUZZ_CHECK(reply.size() == 3);
    FUZZ_CHECK(reply.value(QStringLiteral("error")).isString());
    static const QSet<QString> codes{QStringLiteral("denied"), QStringLiteral("nofda"),
                                     QStringLiteral("badop"), QStringLiteral("error")};
    FUZZ_CHECK(codes.contains(reply.value(QStringLiteral("code")).toString()));
    // The key is checked before anything else.
    if (request.value(QStringLiteral("key")) != kKey)
        FUZZ_CHECK(reply ==
                   LMAgentServer::fail(QStringLiteral("неверный ключ вельты"), QStringLiteral("denied")));
    return 0;
}
