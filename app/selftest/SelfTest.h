#pragma once

#include "app/common/Settings.h"
#include "platform/Process.h"

#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// `arkel --selftest`: drives the real engine, key files, key vault, devices and environment keys end to
// end against a throw-away data folder and a Keychain service reserved for tests, one line per check.
namespace SelfTest {

// The run's fixed passwords and names.
inline constexpr const char* keyFilePassword = "0738";
inline constexpr const char* wrongKeyFilePassword = "0739";
inline constexpr const char* transferPassword = "0627";
inline constexpr const char* wrongRepoPassword = "nope-entry-val-456";
inline constexpr const char* deviceName = "Test Phone";
// The paths handed to the ransomware watch in each batch.
inline constexpr int changedPaths = 450;

// The exact line of a refused start; the same in every language.
QString preconditionLine();

// Counts failures and prints one line per check: "✅ label" or "❌ label".
class Checks {
public:
    using Sink = std::function<void(const QString& line)>;
    // Lines go to standard output, explanations to standard error, unless sinks are given.
    explicit Checks(Sink out = {}, Sink err = {});

    // Prints the check's line; a false flag counts one failure. `seen`, when given for a failing
    // check, goes to the error sink: what the label itself does not tell.
    void check(bool pass, const QString& label, const QString& seen = {});
    // A line of its own (not a check).
    void print(const QString& line);
    int failures() const { return m_failures; }
    // "SELFTEST OK" or "SELFTEST FAILED: n", printed; 0 or 1.
    int finish();

private:
    Sink m_out;
    Sink m_err;
    int m_failures = 0;
};

// The line of one check.
QString checkLine(bool pass, const QString& label);

// The twelve checks of the .env parser, the document lookup, the store and the key-name rule; 0 when
// all passed. Leaves no Keychain item behind.
int envChecks(Checks& checks);
int envChecks();

// Lays out the fixture files in the source folder; never fails.
void prepareFixtures(const QString& source);

// What the run needs of its environment, read once.
struct RunEnv {
    QString service;
    std::optional<QString> dataDir;
    // The data folder the program uses without ARKEL_DATA_DIR.
    QString defaultDataDir;
    QMap<QString, QString> vars;

    static RunEnv current();
    bool has(const QString& name) const { return vars.contains(name); }
    QString value(const QString& name) const { return vars.value(name); }
};

// None when the run may go on with `arguments`; else the refusal's line.
std::optional<QString> refusal(const QStringList& arguments, const RunEnv& env);

// "env-clean": deletes the Keychain items of the keys listed in the data folder's env.json.
void cleanEnvKeys();

// The date as the run writes it into the note: "2026-12-19 08:10:49 +0000".
QString dateText(const QDateTime& when);

// The paths "<source>/<stem><i><suffix>" for i = 0 … n-1.
QStringList numberedPaths(const QString& source, const QString& stem, const QString& suffix, int n);
// A list of texts as the labels write it: ["a", "b"].
QString quotedList(const QStringList& items);
// Whether an alert of the ransomware watch stands, and the alerts without them.
bool hasRansomAlert(const QStringList& alerts);
QStringList withoutRansomAlerts(const QStringList& alerts);
// The first place of the kind, as a copy.
std::optional<Place> firstOfKind(const QList<Place>& places, PlaceKind kind);

// Writes the first pairing's payload: created new (never through a link or over a file), 0600.
[[nodiscard]] bool writePayload(const QString& path, const QByteArray& data);

// The rclone remote "T" of the bucket-lock checks: these seven variables and nothing else.
Environment lockRemoteEnv(const Place& place, const CloudKeys& keys);

// The whole self test; the program's exit code.
QCoro::Task<int> run(QStringList arguments);

// The wrong-password check on its own: with no place it fails with the reason on the error sink.
QCoro::Task<> wrongPasswordCheck(Checks& checks, std::optional<Place> first);

} // namespace SelfTest
