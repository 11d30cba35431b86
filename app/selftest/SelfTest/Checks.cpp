/*
 * Supplies the groundwork of a self-test run: it decides whether the run may start, counts and
 * prints results, builds the fixtures, and checks the environment-key parser and store.
 * RunEnv::current copies the process environment, and refusal judges that copy together with the
 * arguments before anything is written. The checks then report to a Checks object, whose failure
 * count finish turns into the exit code. The helpers for paths, alerts and remotes serve the
 * stages that drive the backup engine. Those stages overwrite settings and keychain items, so the
 * test folder and test service that refusal demands must be in force first.
 */
#include "app/selftest/SelfTest.h"
#include "app/selftest/SelfTest/State.h"

#include "app/common/Keychain.h"
#include "app/envvault/EnvCLI.h"
#include "app/envvault/EnvFile.h"
#include "app/envvault/EnvStore.h"
#include "platform/AtomicFile.h"
#include "platform/Fd.h"
#include "platform/Paths.h"
#include "platform/Uuid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace SelfTest {

namespace {

// Flushed after each line, because a piped stdout is buffered in blocks: a crash would otherwise
// lose the last results, and stderr lines would overtake them.
void toStream(FILE* stream, const QString& line) {
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// Eleven lines, no line feed after the last; line 3 ends in a blank.
const char* const sampleEnv = "# комментарий\n"
                              "export A_KEY=one\n"
                              "B_KEY=\"two words\" \n"
                              "C_KEY='no\\n#escape'\n"
                              "D_KEY=three # хвост\n"
                              "E_KEY=\"line1\n"
                              "line2\"\n"
                              "F_KEY=\n"
                              "1BAD=x\n"
                              "просто строка\n"
                              "G_KEY=\"незакрытая";

// Names a key in two ways: under a heading of its own, and in a table row. For the row, envChecks
// expects the first cell without its bold marks, "Meshy (3D)", and not the heading above the
// table.
const char* const sampleDocument = "## RevenueCat (01.11)\n"
                                   "- ключ как `REVENUECAT_SECRET_V2`\n"
                                   "## Ключи\n"
                                   "| **Meshy** (3D) | путь | `MESHY_API_KEY` |\n";

// Gives "[9, 10, 11]" for the bad lines of sampleEnv, and "[]" for an empty list.
QString numberList(const QList<int>& numbers) {
    QStringList parts;
    for (const int n : numbers)
        parts << QString::number(n);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

// Deletion goes through Keychain::set with a null string. A failure is a warning and not a failed
// check, so clean-up cannot change the result of a run.
void deleteSecret(const QString& account) {
    if (!Keychain::set(QString(), account))
        qWarning("selftest: could not delete %s", qUtf8Printable(account));
}

QString preconditionLine() {
    return QStringLiteral("selftest: нужны ARKEL_DATA_DIR, ARKEL_KEYCHAIN_SERVICE=*.test и 2 пути");
}

QString checkLine(bool pass, const QString& label) {
    return (pass ? QStringLiteral("✅ ") : QStringLiteral("❌ ")) + label;
}

// An empty sink falls back to stdout or stderr; a caller that passes its own receives the lines
// instead.
Checks::Checks(Sink out, Sink err)
    : m_out(out ? std::move(out) : Sink([](const QString& line) { toStream(stdout, line); }))
    , m_err(err ? std::move(err) : Sink([](const QString& line) { toStream(stderr, line); })) {}

// The label is printed for both outcomes, while the seen text goes to the error sink on failure
// alone. Callers can therefore pass it without first asking whether the check passed.
void Checks::check(bool pass, const QString& label, const QString& seen) {
    m_out(checkLine(pass, label));
    if (pass) return;
    ++m_failures;
    if (!seen.isEmpty()) m_err(QStringLiteral("selftest: %1: %2").arg(label, seen));
}

void Checks::print(const QString& line) {
    m_out(line);
}

// Gives 1 after any failed check and 0 otherwise; run keeps 2 for a refused start. The count is
// not reset, and each call prints a summary line.
int Checks::finish() {
    if (m_failures > 0) {
        m_out(QStringLiteral("SELFTEST FAILED: %1").arg(m_failures));
        return 1;
    }
    m_out(QStringLiteral("SELFTEST OK"));
    return 0;
}

// Calls finish itself and returns its code, so a caller that also called finish would print the
// summary twice.
int envChecks(Checks& c) {
    const EnvFile::Parsed parsed = EnvFile::parse(QString::fromUtf8(sampleEnv));
    QMap<QString, QString> values;
    for (const EnvFile::Pair& pair : parsed.entries)
        values.insert(pair.name, pair.value);

    c.check(values.value(QStringLiteral("A_KEY")) == QLatin1String("one") &&
                values.value(QStringLiteral("B_KEY")) == QLatin1String("two words") &&
                values.value(QStringLiteral("D_KEY")) == QLatin1String("three"),
            QStringLiteral("env: plain, export, quotes, comment"));
    c.check(values.value(QStringLiteral("C_KEY")) == QLatin1String("no\\n#escape") &&
                values.value(QStringLiteral("E_KEY")).contains(QLatin1Char('\n')),
            QStringLiteral("env: single quotes verbatim, multiline"));
    c.check(!values.contains(QStringLiteral("F_KEY")) && !values.contains(QStringLiteral("G_KEY")) &&
                parsed.bad == QList<int>{9, 10, 11},
            QStringLiteral("env: bad lines by number ") + numberList(parsed.bad));

    const QString document = QString::fromUtf8(sampleDocument);
    const auto heading = EnvStore::docSection(QStringLiteral("REVENUECAT_SECRET_V2"), document);
    c.check(heading && heading->startsWith(QLatin1String("RevenueCat")),
            QStringLiteral("env: section by heading"), heading.value_or(QStringLiteral("no section")));
    const auto row = EnvStore::docSection(QStringLiteral("MESHY_API_KEY"), document);
    c.check(row == QStringLiteral("Meshy (3D)"), QStringLiteral("env: section by table row"),
            row.value_or(QStringLiteral("no section")));
    // MESHY_API is the beginning of MESHY_API_KEY, so a plain substring search would find the
    // table row and fail here.
    const auto part = EnvStore::docSection(QStringLiteral("MESHY_API"), document);
    c.check(!part, QStringLiteral("env: whole word only"), part.value_or(QString()));

    const QString name = QStringLiteral("T_KEY");
    const QString account = EnvStore::account(name);
    // Starts with no stored value, so what an interrupted run left behind cannot decide the
    // outcome of the first put.
    deleteSecret(account);
    QList<EnvEntry> entries;
    // Holds entries by reference, so each call works on the list the previous one left. The
    // expected outcomes added, same, conflict and updated depend on this order of calls.
    const auto put = [&](const char* value, bool replace) {
        return EnvStore::put(entries, name, QByteArray(value), EnvEntry::Kind::value, QStringLiteral("G"),
                             std::nullopt, std::nullopt, replace);
    };
    const auto word = [](EnvStore::Outcome o) { return EnvCLI::word(o); };

    // One second of slack on both sides allows for times kept in whole seconds. An entry made at
    // 5.7 s and stored as 5 s would lie before the exact start, but it passes the lower bound of
    // 4.7 s.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const EnvStore::Outcome added = put("v1", false);
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
    const bool entryRight =
        entries.size() == 1 && entries[0].name == name && entries[0].group == QLatin1String("G") &&
        entries[0].kind == EnvEntry::Kind::value && entries[0].added >= before && entries[0].added <= after &&
        entries[0].updated == entries[0].added && !entries[0].source && !entries[0].docSection;
    c.check(added == EnvStore::Outcome::added && Keychain::getData(account) == QByteArray("v1") && entryRight,
            QStringLiteral("env: add"), word(added));
    const EnvStore::Outcome same = put("v1", false);
    c.check(same == EnvStore::Outcome::same, QStringLiteral("env: same value"), word(same));
    // Without the replace flag a different value must be refused, and the keychain must still hold
    // v1 afterwards.
    const EnvStore::Outcome conflict = put("v2", false);
    c.check(conflict == EnvStore::Outcome::conflict && Keychain::getData(account) == QByteArray("v1"),
            QStringLiteral("env: no silent replace"), word(conflict));
    const EnvStore::Outcome updated = put("v2", true);
    c.check(updated == EnvStore::Outcome::updated && Keychain::getData(account) == QByteArray("v2"),
            QStringLiteral("env: replace when confirmed"), word(updated));

    // Each byte value from 0 to 255 occurs sixteen times. The zero bytes would cut a C string
    // short, and many of the others are not valid UTF-8, so storing the data as text would show.
    QByteArray binary(4096, '\0');
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = char(i % 256);
    const QString binAccount = EnvStore::account(QStringLiteral("T_BIN"));
    const bool written = Keychain::setData(binary, binAccount);
    c.check(written && Keychain::getData(binAccount) == binary, QStringLiteral("env: binary file roundtrip"));
    c.check(!EnvStore::validName(QStringLiteral("A B")) && !EnvStore::validName(QStringLiteral("a/b")) &&
                !EnvStore::validName(QString()) && EnvStore::validName(QStringLiteral("APNS_P8")),
            QStringLiteral("env: name check"));

    // The result is fixed before the clean-up. No check above returns early, so both keychain
    // items are deleted after a failed run as well.
    const int code = c.finish();
    deleteSecret(account);
    deleteSecret(binAccount);
    return code;
}

int envChecks() {
    Checks checks;
    return envChecks(checks);
}

// The conversion to UTC makes the fixed suffix true in any time zone: 14:30:00 at UTC+3 is written
// as 11:30:00 +0000.
QString dateText(const QDateTime& when) {
    return when.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

// The folder comes first, since the files are written into it. The note is rewritten on each run
// because checksOfPlace expects the oldest snapshot to hold text that starts with "v1".
void prepareFixtures(const QString& source) {
    (void)QDir().mkpath(source + QStringLiteral("/sub"));
    const QString note = QStringLiteral("v1 ") + dateText(QDateTime::currentDateTimeUtc());
    (void)writeFileAtomically(source + QStringLiteral("/note.txt"), note.toUtf8(), 0644);
    const QString deep = source + QStringLiteral("/sub/deep.txt");
    // Kept when it is already there, as the restore check asks whether the file exists and not
    // what it says.
    if (!QFileInfo::exists(deep)) (void)writeFileAtomically(deep, QByteArrayLiteral("deep"), 0644);
    const QString envLocal = source + QStringLiteral("/.env.local");
    // The fixture is one short line: anything larger is not it, and is written anew.
    const FileContents existing = readRegularFile(envLocal, 4096);
    if (existing.status == FileContents::Status::Read &&
        QString::fromUtf8(existing.data).startsWith(QLatin1String("SECRET=")))
        return;
    // Written whole with 0600 from its first byte: it stands for a file of secrets.
    const QString text = QStringLiteral("SECRET=selftest-") + upperUuid(newUuid()) + QLatin1Char('\n');
    (void)writeFileAtomically(envLocal, text.toUtf8(), 0600);
}

RunEnv RunEnv::current() {
    RunEnv env;
    const QProcessEnvironment process = QProcessEnvironment::systemEnvironment();
    for (const QString& name : process.keys())
        env.vars.insert(name, process.value(name));
    env.service = env.vars.value(QStringLiteral("ARKEL_KEYCHAIN_SERVICE"));
    // Stays unset when the variable is absent, which keeps that case apart from an empty value;
    // refusal turns down both.
    if (env.vars.contains(QStringLiteral("ARKEL_DATA_DIR")))
        env.dataDir = env.vars.value(QStringLiteral("ARKEL_DATA_DIR"));
    env.defaultDataDir = Paths::applicationSupport() + QStringLiteral("/Arkel");
    return env;
}

namespace {

// Follows symbolic links, so a link to the default folder compares equal to the folder itself.
// canonicalFilePath is empty for a path that does not exist, and the cleaned absolute path is used
// then.
QString resolved(const QString& path) {
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    const QString canonical = QFileInfo(absolute).canonicalFilePath();
    return canonical.isEmpty() ? absolute : canonical;
}

} // namespace

// Returns nothing when the run may go on, otherwise the line to print. All three conditions must
// hold.
std::optional<QString> refusal(const QStringList& arguments, const RunEnv& env) {
    const bool testService = env.vars.contains(QStringLiteral("ARKEL_KEYCHAIN_SERVICE")) &&
                             env.service.endsWith(QLatin1String(".test"));
    // An empty value, or one that names the default folder, would let the run's saves replace the
    // person's own settings and environment index.
    const bool ownFolder =
        env.dataDir && !env.dataDir->isEmpty() && resolved(*env.dataDir) != resolved(env.defaultDataDir);
    // The modes env and env-clean need no folders. Any other run needs a source and a place
    // folder, and run indexes both without a further test, so a lone "/tmp/src" is turned down
    // here.
    const bool enoughArguments =
        arguments.size() >= 2 || (arguments.size() == 1 && (arguments[0] == QLatin1String("env") ||
                                                            arguments[0] == QLatin1String("env-clean")));
    if (testService && ownFolder && enoughArguments) return std::nullopt;
    return preconditionLine();
}

// Reaches the keys that the saved index names, and leaves the index itself as it is.
void cleanEnvKeys() {
    for (const EnvEntry& entry : EnvStore::load())
        deleteSecret(EnvStore::account(entry.name));
}

// Builds names and creates no files: stem "f", suffix ".txt" and n = 3 give f0.txt, f1.txt and
// f2.txt under source.
QStringList numberedPaths(const QString& source, const QString& stem, const QString& suffix, int n) {
    QStringList paths;
    paths.reserve(n);
    for (int i = 0; i < n; ++i)
        paths << source + QLatin1Char('/') + stem + QString::number(i) + suffix;
    return paths;
}

QString quotedList(const QStringList& items) {
    QStringList quoted;
    for (const QString& item : items)
        quoted << QLatin1Char('"') + item + QLatin1Char('"');
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

namespace {
// The sign an alert must start with to count as a ransomware alert; the two functions below rely
// on it.
const QString microbe = QStringLiteral("🦠");
}

bool hasRansomAlert(const QStringList& alerts) {
    for (const QString& alert : alerts)
        if (alert.startsWith(microbe)) return true;
    return false;
}

QStringList withoutRansomAlerts(const QStringList& alerts) {
    QStringList kept;
    for (const QString& alert : alerts)
        if (!alert.startsWith(microbe)) kept << alert;
    return kept;
}

// Returns a copy, so the caller can keep the place while the settings list changes.
std::optional<Place> firstOfKind(const QList<Place>& places, PlaceKind kind) {
    for (const Place& place : places)
        if (place.kind == kind) return place;
    return std::nullopt;
}

// O_EXCL makes an existing file a failure and leaves its content alone. The mode is 0600 because
// the payload holds a pairing code. True means that all bytes were written and synced to disk.
bool writePayload(const QString& path, const QByteArray& data) {
    const Fd fd(::open(QFile::encodeName(path).constData(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return fd && writeAll(fd.get(), data.constData(), size_t(data.size())) && ::fsync(fd.get()) == 0;
}

// rclone reads RCLONE_CONFIG_T_* as the settings of a remote called T, which is the "T:" in the
// paths of lockChecks. This keeps the keys off the command line, and /dev/null as the config file
// keeps the person's own remotes out.
Environment lockRemoteEnv(const Place& place, const CloudKeys& keys) {
    return {
        {QStringLiteral("RCLONE_CONFIG_T_TYPE"), QStringLiteral("s3")},
        {QStringLiteral("RCLONE_CONFIG_T_PROVIDER"), QStringLiteral("Cloudflare")},
        {QStringLiteral("RCLONE_CONFIG_T_ENDPOINT"), place.endpoint},
        {QStringLiteral("RCLONE_CONFIG_T_ACCESS_KEY_ID"), keys.accessKeyId},
        {QStringLiteral("RCLONE_CONFIG_T_SECRET_ACCESS_KEY"), keys.secretAccessKey},
        {QStringLiteral("RCLONE_CONFIG"), QStringLiteral("/dev/null")},
        {QStringLiteral("HOME"), Paths::home()},
    };
}

} // namespace SelfTest
