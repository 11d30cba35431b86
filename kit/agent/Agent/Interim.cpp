// Weak stand-ins for the file operations until their own sources land; each real definition replaces
// its stand-in at link time. Only ping and the socket work through them.
#include "kit/agent/Files.h"

#include <cstring>

// A weak definition gives way to an ordinary one of the same name without a duplicate-symbol
// error, so each function below can be replaced on its own while the others keep answering from
// here.
#define LM_INTERIM __attribute__((weak))

namespace {

LMFilesError notYet() {
    return LMFilesError::io(QStringLiteral("нет локальных операций"));
}

} // namespace

// Keeps the number beside the text, so a caller can still tell errors apart once the message is in
// the system's locale.
LM_INTERIM LMFilesError LMFilesError::system(const QString& what, int errnum) {
    return io(what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errnum)), errnum);
}

// needsAgent and noFullDisk drop the stored text for fixed instructions, denied puts a prefix
// before it, and the remaining kinds show it unchanged.
LM_INTERIM QString LMFilesError::description() const {
    switch (kind) {
    case Kind::denied:
        return QStringLiteral("агент отказал: ") + text;
    case Kind::needsAgent:
        return QStringLiteral(
            "нужен агент вельты: Вельта Делмара → Настройки → «Доступы вельты» → «Поставить агента»");
    case Kind::noFullDisk:
        return QStringLiteral(
            "агенту вельты нужен «Полный доступ к диску» (один раз): Вельта Делмара → Настройки → "
            "«Доступы вельты»");
    default:
        return text;
    }
}

LM_INTERIM QJsonObject LMFileEntry::json() const {
    return {{QStringLiteral("path"), path},
            {QStringLiteral("name"), name},
            {QStringLiteral("dir"), isDir},
            {QStringLiteral("size"), size},
            {QStringLiteral("mtime"), mtime}};
}

// A const at namespace scope is internal by default, and a weak symbol must be external, hence
// extern.
LM_INTERIM extern const QSet<QString> LMFiles::defaultSkip{};

namespace LMLocalFiles {

LM_INTERIM LMFilesResult<QList<LMFileEntry>> list(const QString&) {
    return notYet();
}
LM_INTERIM std::optional<LMFileEntry> entry(const QString&) {
    return std::nullopt;
}
// The empty list looks the same as a walk that found nothing.
LM_INTERIM QList<LMFileEntry> walk(const QString&, int, const QSet<QString>&) {
    return {};
}
LM_INTERIM std::optional<double> newest(const QString&, int) {
    return std::nullopt;
}
LM_INTERIM LMFilesStatus write(const QByteArray&, const QString&) {
    return notYet();
}
LM_INTERIM LMFilesStatus copy(const QString&, const QString&) {
    return notYet();
}
LM_INTERIM LMFilesStatus move(const QString&, const QString&) {
    return notYet();
}
LM_INTERIM LMFilesStatus trash(const QString&) {
    return notYet();
}

} // namespace LMLocalFiles
