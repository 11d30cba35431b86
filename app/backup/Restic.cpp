/*
 * Starts restic and rclone as child processes for a backup place and turns their exit codes and
 * error text into answers the application can act on. Restic::run rules out a place that cannot
 * work, then runOnce collects the keys into an environment, pins an SFTP server's key, makes the
 * password pipes and starts restic. A failed result is searched for a lock whose holder is gone,
 * which leads to one unlock and one more attempt. The Rclone functions supply the remote's
 * variables, the sign-in and the host-key check. Runs share the known_hosts file in the data
 * folder, and OneDrive lookups share one replaceable Graph service.
 */
#include "app/backup/Restic.h"

#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "platform/AtomicFile.h"
#include "platform/Fd.h"
#include "platform/Http.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The application's own helpers folder first (a self-contained install), then where package
// managers put the program.
QString findProgram(const QString& name) {
    // The link is resolved to the real executable, so the helpers folder is found beside it even
    // when the application was started through a symbolic link.
    const QString bundled =
        QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).path() +
        QStringLiteral("/helpers/") + name;
    const QStringList candidates{bundled, QStringLiteral("/opt/homebrew/bin/") + name,
                                 QStringLiteral("/usr/local/bin/") + name,
                                 QStringLiteral("/usr/bin/") + name};
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        // A directory can pass the X_OK test as well, because there it means search permission;
        // isFile() rules that out.
        if (info.isFile() && ::access(QFile::encodeName(candidate).constData(), X_OK) == 0) return candidate;
    }
    // With no executable found the caller still gets a path, so there is no empty name to handle
    // and the failure shows when the program is started.
    return bundled;
}

// Rclone's name for the kind's backend. Every kind but the three cloud drives falls to "sftp", so
// a new kind reached through rclone needs its own case here as well as in remoteEnv and runOnce.
QString typeWord(PlaceKind kind) {
    switch (kind) {
    case PlaceKind::dropbox:
        return QStringLiteral("dropbox");
    case PlaceKind::onedrive:
        return QStringLiteral("onedrive");
    case PlaceKind::yandex:
        return QStringLiteral("yandex");
    default:
        return QStringLiteral("sftp");
    }
}

// The self test runs rclone places of another type under a test service.
std::optional<QString> testRemoteType() {
    // Both conditions must hold: the variable by itself changes nothing while the keychain is not
    // a test service.
    if (!Keychain::isTestService() || !qEnvironmentVariableIsSet("ARKEL_TEST_RCLONE_TYPE"))
        return std::nullopt;
    const QString type = qEnvironmentVariable("ARKEL_TEST_RCLONE_TYPE");
    // "sftp" asks for the real remote of an SFTP place: a private server, host key pinned.
    if (type == QLatin1String("sftp")) return std::nullopt;
    return type;
}

// Gates both pinHostKey and hostKeyRefusal. With a substitute remote type there is no SSH server
// behind the place, so neither the scan nor the refusal text applies.
bool checksHostKey(const Place& place) {
    return place.kind == PlaceKind::sftp && !testRemoteType();
}

// A missing port and an empty one both mean 22. The remote's variables, the key scan and the
// known_hosts name take the port from here, so they agree on which server is meant.
QString sftpPort(const Place& place) {
    return place.port && !place.port->isEmpty() ? *place.port : QStringLiteral("22");
}

// The host as known_hosts files name it, the way rclone's SSH library looks it up.
QString knownHostsName(const QString& host, const QString& port) {
    // For example, "example.org" stays as it is on port 22 and becomes "[example.org]:2222" on
    // port 2222; the IPv6 address "::1" becomes "[::1]" on port 22, as its colons need the
    // brackets.
    if (port != QLatin1String("22")) return QLatin1Char('[') + host + QStringLiteral("]:") + port;
    return host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
}

// True when a line lists `name` as a whole, literal entry, whatever the key type: the line "a,b
// ssh-ed25519 KEY" pins "a" and "b". Patterns and hashed host names are not interpreted, so they
// count as no match.
bool isPinned(const QByteArray& knownHosts, const QString& name) {
    for (const QByteArray& raw : knownHosts.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        // A line that begins with "@" has a marker such as "@revoked" in its first field, not the
        // host list, so it does not count as a pin.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char('@')))
            continue;
        const QString hosts = line.section(QLatin1Char(' '), 0, 0);
        if (hosts.split(QLatin1Char(',')).contains(name)) return true;
    }
    return false;
}

// The pinned keys; empty when there are none yet, none when the file is there but cannot be read.
std::optional<QByteArray> readKnownHosts(const QString& path) {
    FileContents file = readRegularFile(path, Rclone::kKnownHostsLimit);
    // No file yet is the normal state before the first pin, so it reads as an empty list. It has
    // to stay distinct from the unreadable case, where pinHostKey must stop before it rewrites the
    // file.
    if (file.status == FileContents::Status::Missing) return QByteArray();
    if (file.status != FileContents::Status::Read) {
        reportDamaged(path, file.error, std::nullopt);
        return std::nullopt;
    }
    // The move is written out because returning a member of a local object would otherwise copy
    // it.
    return std::move(file.data);
}

QString knownHostsUnreadable(const QString& path) {
    return localized(QStringLiteral("Файл ключей серверов %1 не читается")).arg(path);
}

// Why the repository password's pipe could not be made; `error` is what the system said (0: nothing).
QString pipeError(const QString& runDir, int error) {
    QString text =
        QStringLiteral("Could not make the pipe that hands the repository password to restic in %1")
            .arg(runDir);
    // Zero is left out because strerror(0) would add a text that speaks of success to a failure
    // message.
    if (error != 0) text += QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
    return text;
}

// Commands whose running time grows with the size of the repository or of the data; timeout()
// gives them the long limit.
bool isLongCommand(const QString& word) {
    static const QStringList words{
        QStringLiteral("backup"), QStringLiteral("check"), QStringLiteral("restore"),
        QStringLiteral("forget"), QStringLiteral("prune"), QStringLiteral("dump"),
        QStringLiteral("copy"),   QStringLiteral("ls"),    QStringLiteral("find"),
    };
    return words.contains(word);
}

} // namespace

namespace Rclone {

QString binary() {
    return findProgram(QStringLiteral("rclone"));
}

Environment remoteEnv(const Place& place, const CloudKeys& keys) {
    // Rclone reads a variable RCLONE_CONFIG_<NAME>_<KEY> as option KEY of the remote NAME, so
    // these variables alone define "arkel". Pointing RCLONE_CONFIG at /dev/null keeps the person's
    // own remotes and settings out of the run.
    Environment env{
        {QStringLiteral("RCLONE_CONFIG"), QStringLiteral("/dev/null")},
        {QStringLiteral("RCLONE_CONFIG_ARKEL_TYPE"), typeWord(place.kind)},
    };
    if (const auto type = testRemoteType()) {
        // A substitute remote gets nothing but its type; the token, host and password settings
        // below are left out.
        env.insert(QStringLiteral("RCLONE_CONFIG_ARKEL_TYPE"), *type);
        return env;
    }
    switch (place.kind) {
    case PlaceKind::onedrive:
        env.insert(QStringLiteral("RCLONE_CONFIG_ARKEL_TOKEN"), keys.token.value_or(QString()));
        env.insert(QStringLiteral("RCLONE_CONFIG_ARKEL_DRIVE_ID"), place.driveId.value_or(QString()));
        // The same fallback as in oneDriveInfo, for a place stored without a drive type.
        env.insert(QStringLiteral("RCLONE_CONFIG_ARKEL_DRIVE_TYPE"),
                   place.driveType.value_or(QStringLiteral("personal")));
        break;
    case PlaceKind::dropbox:
    case PlaceKind::yandex:
        env.insert(QStringLiteral("RCLONE_CONFIG_ARKEL_TOKEN"), keys.token.value_or(QString()));
        break;
    default:
        env.insert(QStringLiteral("RCLONE_CONFIG_ARKEL_HOST"), place.host.value_or(QString()));
        env.insert(QStringLiteral("RCLONE_CONFIG_ARKEL_USER"), place.user.value_or(QString()));
        env.insert(QStringLiteral("RCLONE_CONFIG_ARKEL_PORT"), sftpPort(place));
        // Passed on unchanged, so for an SFTP place this field must already hold the password in
        // the form obscure() returns.
        env.insert(QStringLiteral("RCLONE_CONFIG_ARKEL_PASS"), keys.secretAccessKey);
        // Rclone checks an SFTP server's key only when it is given a known_hosts file; without
        // this variable the pinned keys would have no effect.
        env.insert(QStringLiteral("RCLONE_CONFIG_ARKEL_KNOWN_HOSTS_FILE"), knownHostsPath());
        break;
    }
    return env;
}

QCoro::Task<std::optional<QString>> obscure(QString secret) {
    // Arguments of a co_await are named first: GCC 12 miscompiles braced temporaries there (it destroys
    // objects it never built).
    const QString program = binary();
    // The "-" makes rclone read the secret from standard input; as an argument it would show in
    // the system's process list.
    const QStringList args{QStringLiteral("obscure"), QStringLiteral("-")};
    ExecOptions options{.input = std::move(secret)};
    const RunResult result = co_await exec(program, args, std::move(options));
    const QString text = result.out.trimmed();
    // Empty output counts as a failure even with exit code 0, so an empty string is not mistaken
    // for an obscured password.
    if (result.code != 0 || text.isEmpty()) co_return std::nullopt;
    co_return text;
}

QCoro::Task<Result<QString>> authorize(PlaceKind kind) {
    const QStringList args{QStringLiteral("authorize"), typeWord(kind), QStringLiteral("--config"),
                           QStringLiteral("/dev/null")};
    const QString program = binary();
    // The time limit covers the person's part too: rclone waits here until the sign-in in the
    // browser is done.
    ExecOptions options{.timeout = 300};
    const RunResult result = co_await exec(program, args, std::move(options));
    // Both streams are searched as one text, so it does not matter on which of them rclone prints
    // the token.
    const QString all = result.out + QLatin1Char('\n') + result.err;
    const QString open = QStringLiteral("--->");
    const qsizetype start = all.indexOf(open);
    // The closing mark is looked for only behind the opening one, and -1 stands for either mark
    // missing. In "x--->{}<---" start is 1 and end is 7, so the token is the 7 - 1 - 4 = 2
    // characters from index 5: "{}".
    const qsizetype end = start < 0 ? -1 : all.indexOf(QStringLiteral("<---"), start + open.size());
    if (end < 0) {
        // Without a token, a failed run is explained by rclone's own error; a run that ended with
        // code 0 has no error to show and is reported as a sign-in that was not completed.
        if (result.code != 0) co_return Result<QString>::failure(result.shortError());
        co_return Result<QString>::failure(localized(QStringLiteral("Вход не завершён")));
    }
    const QString token = all.mid(start + open.size(), end - start - open.size()).trimmed();
    // The token is kept as the JSON object rclone printed, so any other text between the marks is
    // refused here instead of being stored and failing later.
    if (!token.startsWith(QLatin1Char('{')))
        co_return Result<QString>::failure(localized(QStringLiteral("Вход не завершён")));
    co_return token;
}

namespace {
// One object for the whole process, made at first use. A service set through setGraphService
// therefore applies to each later oneDriveInfo call.
Http::Service& graph() {
    static Http::Service service{QUrl(QStringLiteral("https://graph.microsoft.com"))};
    return service;
}
} // namespace

const Http::Service& graphService() {
    return graph();
}
void setGraphService(Http::Service service) {
    graph() = std::move(service);
}

QCoro::Task<std::optional<std::pair<QString, QString>>> oneDriveInfo(QString token) {
    // `token` is the whole JSON object from authorize(), of which the request needs just the
    // access token. Text that is not JSON gives an empty object, so the lookup before the check is
    // harmless.
    const QJsonDocument tokenDoc = QJsonDocument::fromJson(token.toUtf8());
    const QJsonValue access = tokenDoc.object().value(QStringLiteral("access_token"));
    if (!tokenDoc.isObject() || !access.isString()) co_return std::nullopt;

    Http::Request request;
    request.url = graph().address(QStringLiteral("/v1.0/me/drive"));
    request.headers = {{QByteArrayLiteral("Authorization"), "Bearer " + access.toString().toUtf8()}};
    request.timeout = graph().timeout;
    const Http::Response response = co_await Http::send(std::move(request));
    if (response.error) co_return std::nullopt;

    const QJsonObject drive = QJsonDocument::fromJson(response.body).object();
    const QJsonValue id = drive.value(QStringLiteral("id"));
    // A body that is not JSON, or an error reply without a string "id", ends here: both read as a
    // drive without an id.
    if (!id.isString()) co_return std::nullopt;
    const QJsonValue type = drive.value(QStringLiteral("driveType"));
    co_return std::pair{id.toString(), type.isString() ? type.toString() : QStringLiteral("personal")};
}

QString knownHostsPath() {
    return Store::dir() + QStringLiteral("/known_hosts");
}

// A returned text means the run must not start. None covers several cases: nothing to check,
// already pinned, pinned just now, or a scan that brought no keys.
QCoro::Task<std::optional<QString>> pinHostKey(Place place) {
    if (!checksHostKey(place)) co_return std::nullopt;
    const QString host = place.host.value_or(QString());
    if (host.isEmpty()) co_return std::nullopt;
    const QString port = sftpPort(place);
    const QString name = knownHostsName(host, port);
    const QString path = knownHostsPath();
    const std::optional<QByteArray> pinned = readKnownHosts(path);
    if (!pinned) co_return knownHostsUnreadable(path);
    // One pinned key of the server is enough to skip the scan. A changed key is thus not added
    // beside the old one, and rclone gets to compare and refuse it.
    if (isPinned(*pinned, name)) co_return std::nullopt;

    // ssh-keyscan offers every key type, so whichever one rclone negotiates later is pinned; the names
    // it writes are replaced by the form rclone looks up.
    const QStringList args{
        QStringLiteral("-T"), QStringLiteral("10"), QStringLiteral("-p"), port, QStringLiteral("--"), host};
    const QString program = QStringLiteral("/usr/bin/ssh-keyscan");
    // The "-T 10" above limits the wait for a connection, and 60 s bounds the whole scan. The "--"
    // keeps a host that begins with "-" from being read as an option.
    ExecOptions options{.timeout = 60};
    const RunResult scan = co_await exec(program, args, std::move(options));
    QByteArray lines;
    for (const QString& raw : scan.out.split(QLatin1Char('\n'))) {
        const QStringList fields = raw.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // A key line has the fields host, key type and key. Comment lines and shorter ones carry
        // no key; of the others the first field is dropped and `name` takes its place, so isPinned
        // finds the line next time.
        if (fields.size() < 3 || fields.first().startsWith(QLatin1Char('#'))) continue;
        lines +=
            (name + QLatin1Char(' ') + fields[1] + QLatin1Char(' ') + fields[2] + QLatin1Char('\n')).toUtf8();
    }
    // Unreachable or not an SSH server: nothing is pinned, and rclone refuses the unknown key.
    if (lines.isEmpty()) co_return std::nullopt;

    // Read again: another run may have pinned this server while the scan was under way.
    std::optional<QByteArray> known = readKnownHosts(path);
    if (!known) co_return knownHostsUnreadable(path);
    if (isPinned(*known, name)) co_return std::nullopt;
    // Without a final line break the first new key would be glued to the last old line and spoil
    // both. The file is then written as a whole: the old content followed by the new lines.
    if (!known->isEmpty() && !known->endsWith('\n')) *known += '\n';
    (void)writeFileAtomically(path, *known + lines, 0600);
    co_return std::nullopt;
}

// Matches the wording of the SSH library inside rclone for a server whose pinned key differs. A
// server with no pinned key fails with another wording and keeps its own error text.
std::optional<QString> hostKeyRefusal(const Place& place, const RunResult& result) {
    if (!checksHostKey(place) || result.code == 0 ||
        !result.err.contains(QLatin1String("knownhosts: key mismatch")))
        return std::nullopt;
    return localized(QStringLiteral("Ключ сервера %1 изменился — возможно, кто-то выдаёт себя за сервер, "
                                    "соединение прервано. Если ключ сменили вы сами, удалите строку сервера "
                                    "из %2."))
        .arg(place.host.value_or(QString()) + QLatin1Char(':') + sftpPort(place), knownHostsPath());
}

} // namespace Rclone

namespace Restic {

QString binary() {
    return findProgram(QStringLiteral("restic"));
}

QString cacheDir() {
    const QString dir = Paths::caches() + QStringLiteral("/Arkel/restic");
    // Missing parent folders are made too, and an existing folder is left as it is.
    QDir().mkpath(dir);
    return dir;
}

double timeout(const QStringList& arguments) {
    // Only the first word counts: {"backup", "/data"} gets 21600 s, while {"unlock"} and an empty
    // list get 1800 s. An option placed before the command word would bring the short limit. The
    // test for an empty list has to come first, since first() needs an element.
    return !arguments.isEmpty() && isLongCommand(arguments.first()) ? 21'600 : 1'800;
}

namespace {

// One attempt, without the lock handling of run(). The parameters are taken by value because the
// coroutine is suspended while the child runs, when references to a caller's temporaries could
// dangle. Code -1 with a text reports what stopped the attempt before restic was started.
QCoro::Task<RunResult> runOnce(Place place, QStringList arguments, QString password,
                               std::optional<QString> newPassword,
                               std::function<void(const QString&)> onLine) {
    // HOME and PATH are set here because the child gets no variables beyond this list. Half a
    // frame per second means one progress report every two seconds.
    Environment env{
        {QStringLiteral("HOME"), Paths::home()},
        {QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin")},
        {QStringLiteral("RESTIC_REPOSITORY"), place.repository()},
        {QStringLiteral("RESTIC_CACHE_DIR"), cacheDir()},
        {QStringLiteral("RESTIC_PROGRESS_FPS"), QStringLiteral("0.5")},
        {QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8")},
    };
    QStringList options;
    if (isNetwork(place.kind)) {
        const std::optional<CloudKeys> keys = CloudKeys::load(place.id);
        // Missing keys end the attempt before any pipe is made or any server is contacted. Places
        // that are not on the network skip this block and need no keys.
        if (!keys) co_return RunResult{-1, {}, localized(QStringLiteral("Нужен ключ"))};
        switch (place.kind) {
        case PlaceKind::r2:
            env.insert(QStringLiteral("AWS_ACCESS_KEY_ID"), keys->accessKeyId);
            env.insert(QStringLiteral("AWS_SECRET_ACCESS_KEY"), keys->secretAccessKey);
            env.insert(QStringLiteral("AWS_DEFAULT_REGION"), QStringLiteral("auto"));
            // Path-style lookup puts the bucket into the path of the address instead of its host
            // name.
            options << QStringLiteral("-o") << QStringLiteral("s3.region=auto") << QStringLiteral("-o")
                    << QStringLiteral("s3.bucket-lookup=path");
            break;
        case PlaceKind::s3: {
            const QString region = place.s3Region();
            env.insert(QStringLiteral("AWS_ACCESS_KEY_ID"), keys->accessKeyId);
            env.insert(QStringLiteral("AWS_SECRET_ACCESS_KEY"), keys->secretAccessKey);
            env.insert(QStringLiteral("AWS_DEFAULT_REGION"), region);
            // The region goes to restic twice, as a variable and as an option, both from the same
            // value so that they cannot disagree.
            options << QStringLiteral("-o") << QStringLiteral("s3.region=") + region;
            break;
        }
        case PlaceKind::b2:
            // B2 keeps its account id and account key in the same two fields as the S3 kinds.
            env.insert(QStringLiteral("B2_ACCOUNT_ID"), keys->accessKeyId);
            env.insert(QStringLiteral("B2_ACCOUNT_KEY"), keys->secretAccessKey);
            break;
        case PlaceKind::dropbox:
        case PlaceKind::onedrive:
        case PlaceKind::yandex:
        case PlaceKind::sftp:
            env.insert(Rclone::remoteEnv(place, *keys));
            // Restic starts rclone itself and hands its environment on, which is how the remote's
            // variables arrive. The full path is needed because the PATH above leaves out the
            // helpers folder and /usr/local/bin.
            options << QStringLiteral("-o") << QStringLiteral("rclone.program=") + Rclone::binary();
            break;
        default:
            break;
        }
    }
    // Has to come before restic starts, since rclone refuses a server whose key is not in the file
    // yet. For other kinds it returns at once.
    if (std::optional<QString> refused = co_await Rclone::pinHostKey(place))
        co_return RunResult{-1, {}, std::move(*refused)};

    const QString runDir = Store::dir() + QStringLiteral("/run");
    // A pipe that cannot be made leaves the failed call's errno behind.
    errno = 0;
    // The pipes belong to this coroutine until it returns, and so outlast the child, which gets
    // their paths as arguments.
    const std::unique_ptr<SecretPipe> passwordPipe = SecretPipe::create(runDir, password);
    if (!passwordPipe) co_return RunResult{-1, {}, pipeError(runDir, errno)};
    const std::unique_ptr<SecretPipe> newPasswordPipe =
        newPassword ? SecretPipe::create(runDir, *newPassword) : nullptr;

    // After a "--" every word is an operand (a search pattern may begin with "-"), so restic's own
    // options go before it.
    const qsizetype operands = arguments.indexOf(QStringLiteral("--"));
    // For {"find", "--", "-x"} `operands` is 1: "find" comes first, the password file and the
    // options follow, and "--", "-x" close the list. Without a "--" indexOf gives -1 and the
    // options simply go to the end.
    QStringList args = operands < 0 ? arguments : arguments.first(operands);
    if (newPasswordPipe) args << QStringLiteral("--new-password-file") << newPasswordPipe->path();
    args << QStringLiteral("--password-file") << passwordPipe->path();
    args << options;
    if (operands >= 0) args << arguments.sliced(operands);

    const QString program = binary();
    ExecOptions execOptions{.env = env, .timeout = timeout(arguments), .onLine = std::move(onLine)};
    RunResult result = co_await exec(program, args, std::move(execOptions));
    // Only the error text is replaced; the exit code and the output stay, so the run still counts
    // as failed.
    if (auto refusal = Rclone::hostKeyRefusal(place, result)) result.err = *refusal;
    co_return result;
}

bool runsHere(qint64 pid) {
    // kill() gives zero and negative numbers a meaning of their own (process groups), and a number
    // beyond pid_t would be cut to some other process's, so none of them may reach the call.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
    // Signal 0 delivers nothing and just tests whether the process exists. EPERM means that it
    // does, but belongs to another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace

std::optional<LockHolder> lockHolder(const RunResult& result) {
    if (result.code == 0) return std::nullopt;
    static const QRegularExpression locked(
        QStringLiteral("repository is already locked (?:exclusively )?by PID (\\d+) on (\\S+) by"));
    const QRegularExpressionMatch match = locked.match(result.err);
    if (!match.hasMatch()) return std::nullopt;
    // From "repository is already locked exclusively by PID 4242 on myhost by ann" this makes
    // {4242, "myhost"}.
    return LockHolder{match.captured(1).toLongLong(), match.captured(2)};
}

bool isStale(const LockHolder& holder) {
    // The host is compared first because a PID says something only on its own machine; a lock from
    // another computer is not stale here. A PID that a new process has taken over counts as
    // running, so the lock then stays.
    return holder.host == QSysInfo::machineHostName() && !runsHere(holder.pid);
}

std::optional<QString> standingProblem(const Place& place) {
    if (place.kind != PlaceKind::icloud) return std::nullopt;
    // Nothing made without the sync client's folder would ever leave the computer.
    const Fd root(
        ::open(QFile::encodeName(Paths::iCloudDrive()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // The folder was opened with O_DIRECTORY, so a plain file of that name counts as missing too.
    // O_PATH asks for no permission to read the folder.
    if (root) return std::nullopt;
    return localized(QStringLiteral("iCloud Drive выключен на этом компьютере: нет синхронизируемой папки "
                                    "~/Library/Mobile Documents/com~apple~CloudDocs"));
}

bool noRepository(const RunResult& result) {
    if (result.code == 10) return true;
    // The text is lowered before the search, so the phrases below must be written in lower case to
    // match at all.
    const QString err = result.err.toLower();
    return err.contains(QLatin1String("unable to open config file")) ||
           err.contains(QLatin1String("repository does not exist"));
}

bool wrongPassword(const RunResult& result) {
    if (result.code == 12) return true;
    const QString err = result.err.toLower();
    return err.contains(QLatin1String("wrong password")) || err.contains(QLatin1String("no key found"));
}

QString failureText(const RunResult& result) {
    // Tested first, so a wrong password is what the person reads if the result fits both
    // descriptions.
    if (wrongPassword(result)) return localized(QStringLiteral("Неверный пароль"));
    if (noRepository(result)) return localized(QStringLiteral("Хранилище копий здесь не найдено"));
    return result.shortError();
}

QCoro::Task<RunResult> run(Place place, QStringList arguments, QString password,
                           std::optional<QString> newPassword, std::function<void(const QString&)> onLine) {
    if (std::optional<QString> problem = standingProblem(place)) co_return RunResult{-1, {}, *problem};
    // The first attempt takes `onLine` by move; this copy is what the second one reports to.
    const std::function<void(const QString&)> retryOnLine = onLine;
    RunResult result = co_await runOnce(place, arguments, password, newPassword, std::move(onLine));
    // A run killed with us leaves its lock, and restic keeps refusing exclusive commands (check,
    // prune) for it. `unlock` removes only locks whose holder is gone, never a live one.
    const std::optional<LockHolder> holder = lockHolder(result);
    // Covers success as well, since lockHolder gives none for code 0. The caller's own `unlock` is
    // not followed by another one.
    if (!holder || !isStale(*holder) || arguments.value(0) == QLatin1String("unlock")) co_return result;
    qWarning("restic: the lock of PID %lld on this host outlived its process; unlocking and trying again",
             holder->pid);
    // Arguments are named before co_await: GCC 12 miscompiles braced temporaries inside it.
    const QStringList unlockArgs{QStringLiteral("unlock")};
    // An empty callback keeps the output of `unlock` out of the lines the caller receives for its
    // own command.
    const std::function<void(const QString&)> noLines;
    const RunResult unlocked = co_await runOnce(place, unlockArgs, password, std::nullopt, noLines);
    // If unlocking fails, the caller gets the first result, which names the lock that stood in its
    // way.
    if (unlocked.code != 0) co_return result;
    // Keys and pipes are set up afresh for this attempt. Its result is final, even if it reports a
    // lock again, so there is no loop; the caller's callback may have seen lines from both
    // attempts.
    co_return co_await runOnce(place, arguments, password, newPassword, retryOnLine);
}

} // namespace Restic
