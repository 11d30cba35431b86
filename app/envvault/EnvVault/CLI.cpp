#include "app/envvault/EnvCLI.h"

#include "app/envvault/EnvFile.h"
#include "app/envvault/EnvStore.h"
#include "app/envvault/EnvVault/Internal.h"

#include "app/common/L10n.h"
#include "app/security/Lock.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/Utf8.h"

#include <QFileInfo>

#include <vector>

#include <pwd.h>

namespace EnvCLI {

namespace {

const QString kDefaultGroup = QStringLiteral("Вельта Delmar");
const QString kImportEnvUsage =
    QStringLiteral("Как: arkel import-env <файл.env> [--group Вельта] [--update]");
const QString kImportFileUsage = QStringLiteral(
    "Как: arkel import-file <путь> --name ИМЯ [--group Вельта] [--update] (имя: латиница, цифры, _)");
const QString kUnreadable = QStringLiteral("Файл не читается: ");
const QString kTooLarge = QStringLiteral("Файл больше 64 КБ — в Связку ключей не положить");
// A .env is read and parsed whole in memory; no real one comes near this.
constexpr qint64 kMaxEnvFileBytes = 4 * 1024 * 1024;
const QString kEnvTooLarge = QStringLiteral("Файл больше 4 МБ — это не .env: ");
const QString kNotConfirmed = QStringLiteral("Замена не подтверждена");
const QString kNotSaved = QStringLiteral("Не удалось сохранить описания");

// The index did not decode: what was kept of it, and that its keys stay listed.
void sayRecovered(const EnvStore::Writer& writer, Streams streams) {
    const std::optional<EnvStore::Writer::Recovery>& recovery = writer.recovery();
    if (!recovery) return;
    QString text = QStringLiteral("Описания ключей %1 повреждены").arg(EnvStore::indexPath());
    if (recovery->copy) text += QStringLiteral(", копия: ") + *recovery->copy;
    text +=
        QStringLiteral(". Ключи из Связки ключей остаются в списке, без описаний: %1").arg(recovery->keys);
    err(text, streams);
}

// The index's writer, having told what became of a damaged index; none, with the reason told, when
// nothing can be written. A damaged index met while the Keychain is locked stays as it is: its keys
// cannot be listed until the Keychain is unlocked.
std::optional<EnvStore::Writer> beginWriting(Streams streams) {
    bool locked = false;
    std::optional<EnvStore::Writer> writer = EnvStore::Writer::begin(&locked);
    if (!writer) {
        err(locked ? QStringLiteral("Связка ключей заблокирована: разблокируйте её и повторите") : kNotSaved,
            streams);
        return std::nullopt;
    }
    sayRecovered(*writer, streams);
    return writer;
}

void print(int fd, const QString& line) {
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    (void)writeAll(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
}

// The value after the first `name` (whatever it looks like), both taken out of `arguments`; none,
// and `name` left in place, when `name` is missing or last.
std::optional<QString> option(QStringList& arguments, const QString& name) {
    const qsizetype at = arguments.indexOf(name);
    if (at < 0 || at + 1 >= arguments.size()) return std::nullopt;
    QString value = arguments.at(at + 1);
    arguments.remove(at, 2);
    return value;
}

// The flag's first copy is taken out; further copies stay as arguments.
bool takeFlag(QStringList& arguments, const QString& flag) {
    const qsizetype at = arguments.indexOf(flag);
    if (at < 0) return false;
    arguments.removeAt(at);
    return true;
}

QString homeOf(const QString& user) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 16'384));
    passwd entry{};
    passwd* found = nullptr;
    const QByteArray name = user.toLocal8Bit();
    while (::getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    return found ? QString::fromLocal8Bit(found->pw_dir) : QString();
}

// "~" and "~/…" become the home folder, "~name/…" that account's; anything else stays as given,
// a relative path relative to the current folder.
QString expandTilde(const QString& path) {
    if (!path.startsWith(QLatin1Char('~'))) return path;
    qsizetype slash = path.indexOf(QLatin1Char('/'));
    if (slash < 0) slash = path.size();
    const QString user = path.mid(1, slash - 1);
    const QString home = user.isEmpty() ? Paths::home() : homeOf(user);
    if (home.isEmpty()) return path;
    return home + path.mid(slash);
}

enum class FileRead { read, unreadable, tooLarge };

// A key file: only a regular file is read (never a FIFO or a device, which could block or never
// end), and never more than one byte past the limit, however large it claims or grows to be.
FileRead readKeyFile(const QString& path, QByteArray& bytes) {
    FileContents file = readRegularFile(path, EnvStore::kMaxValueBytes);
    if (file.status == FileContents::Status::TooLarge) return FileRead::tooLarge;
    if (file.status != FileContents::Status::Read || file.data.isEmpty()) return FileRead::unreadable;
    bytes = std::move(file.data);
    return FileRead::read;
}

using Outcomes = QList<std::pair<QString, EnvStore::Outcome>>;

// One line per key and its outcome, the skipped lines, and the summary; gives the exit code: 1 for
// a conflict, a failed Keychain write or a skipped line, else 0.
int report(const Outcomes& outcomes, const QList<int>& bad, Streams streams) {
    int written = 0;
    bool failed = false;
    for (const auto& [name, outcome] : outcomes) {
        print(streams.out, name + QStringLiteral(": ") + word(outcome));
        written += outcome == EnvStore::Outcome::added || outcome == EnvStore::Outcome::updated;
        failed |= outcome == EnvStore::Outcome::conflict || outcome == EnvStore::Outcome::failed;
    }
    if (!bad.isEmpty()) {
        QStringList numbers;
        for (const int line : bad)
            numbers.append(QString::number(line));
        print(streams.out, QStringLiteral("пропущены строки: ") + numbers.join(QStringLiteral(", ")));
    }
    print(streams.out, QStringLiteral("Готово: %1 записано, %2 всего").arg(written).arg(outcomes.size()));
    return failed || !bad.isEmpty() ? 1 : 0;
}

QCoro::Task<bool> confirmReplacing() {
    const QString reason = localized(QStringLiteral("Заменить ключи в Вельте"));
    co_return co_await OwnerCheck::confirm(reason);
}

using Outcomes = QList<std::pair<QString, EnvStore::Outcome>>;

// Saves the index and reports the run. When the save fails the values of the run are in the Keychain
// all the same, unlisted: the message names them.
int saveAndReport(const EnvStore::Writer& writer, const Outcomes& outcomes, const QList<int>& bad,
                  Streams streams) {
    if (writer.save()) return report(outcomes, bad, streams);
    QStringList written;
    for (const auto& [name, outcome] : outcomes)
        if ((outcome == EnvStore::Outcome::added || outcome == EnvStore::Outcome::updated) &&
            !written.contains(name))
            written.append(name);
    QString text = kNotSaved;
    if (!written.isEmpty())
        text += QStringLiteral("; в Связку ключей записаны: ") + written.join(QStringLiteral(", "));
    err(text, streams);
    return 1;
}

QCoro::Task<int> importEnv(QStringList arguments, Streams streams) {
    const QString group = option(arguments, QStringLiteral("--group")).value_or(kDefaultGroup);
    const bool replace = takeFlag(arguments, QStringLiteral("--update"));
    if (arguments.size() != 1) {
        err(kImportEnvUsage, streams);
        co_return 2;
    }
    const QString path = expandTilde(arguments.first());
    const FileContents file = readRegularFile(path, kMaxEnvFileBytes);
    if (file.status == FileContents::Status::TooLarge) {
        err(kEnvTooLarge + path, streams);
        co_return 2;
    }
    const std::optional<QString> text =
        file.status == FileContents::Status::Read ? strictUtf8(file.data) : std::optional<QString>();
    if (!text) {
        err(kUnreadable + path, streams);
        co_return 2;
    }
    const EnvFile::Parsed parsed = EnvFile::parse(*text);
    if (replace && !co_await confirmReplacing()) {
        err(kNotConfirmed, streams);
        co_return 3;
    }
    const QString document = EnvStore::document();
    std::optional<EnvStore::Writer> writer = beginWriting(streams);
    if (!writer) co_return 1;
    // The index's lock keeps other writers of the keys out while the batch stands.
    Keychain::Batch keychain;
    Outcomes outcomes;
    for (const EnvFile::Pair& pair : parsed.entries) {
        const EnvStore::Outcome outcome =
            EnvStore::put(writer->entries(), pair.name, pair.value.toUtf8(), EnvEntry::Kind::value, group,
                          path, EnvStore::docSection(pair.name, document), replace, &keychain);
        outcomes.append({pair.name, outcome});
    }
    // Keys whose item the keyring did not make after all: failed, and left out of the index.
    for (const QString& account : keychain.failed()) {
        const QString name = account.mid(KeychainAccount::envKeyPrefix.size());
        for (auto& [key, outcome] : outcomes)
            if (key == name && outcome == EnvStore::Outcome::added) outcome = EnvStore::Outcome::failed;
        writer->entries().removeIf([&](const EnvEntry& entry) { return entry.name == name; });
    }
    co_return saveAndReport(*writer, outcomes, parsed.bad, streams);
}

QCoro::Task<int> importFile(QStringList arguments, Streams streams) {
    const QString group = option(arguments, QStringLiteral("--group")).value_or(kDefaultGroup);
    const std::optional<QString> name = option(arguments, QStringLiteral("--name"));
    const bool replace = takeFlag(arguments, QStringLiteral("--update"));
    if (arguments.size() != 1 || !name || !EnvStore::validName(*name)) {
        err(kImportFileUsage, streams);
        co_return 2;
    }
    const QString path = expandTilde(arguments.first());
    QByteArray bytes;
    switch (readKeyFile(path, bytes)) {
    case FileRead::unreadable:
        err(kUnreadable + path, streams);
        co_return 2;
    case FileRead::tooLarge:
        err(kTooLarge, streams);
        co_return 2;
    case FileRead::read:
        break;
    }
    if (replace && !co_await confirmReplacing()) {
        err(kNotConfirmed, streams);
        co_return 3;
    }
    const QString document = EnvStore::document();
    std::optional<QString> section = EnvStore::docSection(*name, document);
    if (!section) section = EnvStore::docSection(QFileInfo(path).fileName(), document);
    std::optional<EnvStore::Writer> writer = beginWriting(streams);
    if (!writer) co_return 1;
    const EnvStore::Outcome outcome =
        EnvStore::put(writer->entries(), *name, bytes, EnvEntry::Kind::file, group, path, section, replace);
    const Outcomes outcomes{{*name, outcome}};
    co_return saveAndReport(*writer, outcomes, QList<int>(), streams);
}

int list(Streams streams) {
    const EnvStore::Index index = EnvStore::read();
    switch (index.state) {
    case EnvStore::Index::State::damaged:
    case EnvStore::Index::State::unreadable:
        err(QStringLiteral("Описания ключей не читаются: %1: %2").arg(EnvStore::indexPath(), index.reason),
            streams);
        return 1;
    case EnvStore::Index::State::missing:
    case EnvStore::Index::State::read:
        break;
    }
    const QString tab = QStringLiteral("\t");
    for (const EnvEntry& entry : index.entries) {
        const QString kind =
            entry.kind == EnvEntry::Kind::file ? QStringLiteral("файл") : QStringLiteral("значение");
        print(streams.out, entry.name + tab + kind + tab + entry.group + tab +
                               entry.docSection.value_or(QStringLiteral("—")));
    }
    return 0;
}

} // namespace

void err(const QString& text, Streams streams) {
    print(streams.err, text);
}

const QSet<QString>& commands() {
    static const QSet<QString> verbs{QStringLiteral("import-env"), QStringLiteral("import-file"),
                                     QStringLiteral("env-list"), QStringLiteral("env-get")};
    return verbs;
}

QCoro::Task<int> run(QString verb, QStringList arguments, Streams streams) {
    if (verb == QLatin1String("import-env")) co_return co_await importEnv(std::move(arguments), streams);
    if (verb == QLatin1String("import-file")) co_return co_await importFile(std::move(arguments), streams);
    if (verb == QLatin1String("env-list")) co_return list(streams);
    co_return get(arguments, streams);
}

QString word(EnvStore::Outcome outcome) {
    switch (outcome) {
    case EnvStore::Outcome::added:
        return QStringLiteral("добавлено");
    case EnvStore::Outcome::updated:
        return QStringLiteral("обновлено");
    case EnvStore::Outcome::same:
        return QStringLiteral("без изменений");
    case EnvStore::Outcome::conflict:
        return QStringLiteral("другое значение (не заменено, нужен --update)");
    case EnvStore::Outcome::failed:
        return QStringLiteral("ошибка Связки ключей");
    }
    return {};
}

} // namespace EnvCLI
