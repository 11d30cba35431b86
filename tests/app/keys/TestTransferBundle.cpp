/*
 * Checks that a setup packed by TransferBundle::make, sealed in a key file, opened, parsed and
 * applied on another computer arrives whole, and that applying adds what is missing without
 * overwriting what is there. The table-driven cases put a State into the engine, keychain and env
 * index with install(), apply a bundle, and read the result back with current() for comparison.
 * Cases that need another computer or a missing keyring run the same test function again in a
 * child process, where isChildRun() picks the other half. Parent and child share nothing in
 * memory, so whatever the child needs goes through environment variables and files. Since the
 * engine and keychain are shared by the tests, each test has to install its own starting state.
 */
#include "app/backup/Engine.h"
#include "app/backup/Recovery.h"
#include "app/common/Keychain.h"
#include "app/envvault/EnvStore.h"
#include "app/keys/TransferBundle.h"
#include "platform/Json.h"
#include "platform/Uuid.h"
#include "tests/SelfRun.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// install() and current() look up secrets for kA and kB alone, so a secret stored under a third id
// would be neither cleared nor noticed.
const QUuid kA = QUuid::fromString(QStringLiteral("{0b7f1c2e-5a41-4d2b-9e0c-3f6a8d1e2b01}"));
const QUuid kB = QUuid::fromString(QStringLiteral("{c3d4e5f6-0718-4293-a4b5-c6d7e8f90a02}"));
// install() clears the values of these names before each state. A test that stores another name
// has to add it here, or its value outlives the test.
const QStringList kEnvNames{QStringLiteral("ALPHA"), QStringLiteral("BETA")};
// Expected not to exist on the machine that runs the tests; a source with this path must be
// skipped when a bundle is applied.
const QString kMissing = QStringLiteral("/nonexistent/arkel-transfer-source");

// Carries initialized and lastError on purpose: both belong to the old computer and must be gone
// after applying, while lastBackup has to come across unchanged.
Place placeA() {
    Place p;
    p.id = kA;
    p.kind = PlaceKind::s3;
    p.bucket = QStringLiteral("photos/2026");
    p.region = QStringLiteral("eu-central-1");
    p.initialized = true;
    p.lastError = QStringLiteral("timeout");
    p.lastBackup = QDateTime::fromSecsSinceEpoch(1'760'000'000, Qt::UTC);
    return p;
}

// A disabled place without a stored secret, so a transfer has to keep the enabled flag and cope
// with a place that has no keychain entry.
Place placeB() {
    Place p;
    p.id = kB;
    p.kind = PlaceKind::folder;
    p.enabled = false;
    p.path = QStringLiteral("/srv/backups");
    return p;
}

// As a new computer keeps an arriving place.
Place arrived(Place p) {
    // These two fields are the whole difference between a place that was sent and one that was
    // kept. Everything else, lastBackup included, is compared as it was sent.
    p.initialized = false;
    p.lastError.reset();
    return p;
}

// Every source made here has the same id, so two of them differ only by path and kind unless the
// caller sets another id.
Source source(const QString& path, SourceKind kind = SourceKind::code) {
    Source s;
    s.id = QUuid::fromString(QStringLiteral("{5e0a9b1c-2d3e-4f50-8a6b-7c8d9e0f1a03}"));
    s.path = path;
    s.kind = kind;
    return s;
}

// Times are fixed rather than taken from the clock, because entries are compared whole after a
// transfer; updated is 60 seconds after added.
EnvEntry entry(const QString& name, const QString& group = QStringLiteral("ai")) {
    EnvEntry e;
    e.name = name;
    e.group = group;
    e.added = QDateTime::fromSecsSinceEpoch(1'750'000'000, Qt::UTC);
    e.updated = e.added.addSecs(60);
    e.source = QStringLiteral("/home/anna/app/.env");
    return e;
}

// The value travels as Base64 because it may hold bytes that JSON text can't carry. For example
// "one" becomes "b25l", and an empty value becomes an empty string.
QJsonObject envItem(const QString& name, const QByteArray& value) {
    return {{QStringLiteral("entry"), toJson(entry(name))},
            {QStringLiteral("data"), QString::fromLatin1(value.toBase64())}};
}

// What a computer holds of everything a bundle may change.
struct State {
    QList<Place> places;
    QList<Source> sources;
    // Keyed by upperUuid, the same form the bundle uses for its "secrets" object. A place without
    // a secret has no key here at all.
    QMap<QString, QString> secrets;
    std::optional<QString> github;
    std::optional<QString> telegram;
    QString chatId;
    // Name and value only, in the order of the index. Group, dates and source of an entry are not
    // part of the comparison.
    QList<std::pair<QString, QByteArray>> env;

    // Compares member by member, and the lists by position as well, so an expected state must list
    // places, sources and env keys in the order they are read back.
    bool operator==(const State&) const = default;
};

// Used for failure messages only. It leaves out fields such as enabled, kind and lastBackup, so
// two states that compare unequal can still print the same text.
char* describe(const State& s) {
    QStringList lines;
    for (const Place& p : s.places)
        lines << QStringLiteral("place %1 %2 init=%3 error=%4")
                     .arg(upperUuid(p.id), p.bucket, QString::number(p.initialized),
                          p.lastError.value_or("-"));
    for (const Source& source : s.sources)
        lines << QStringLiteral("source ") + source.path;
    for (auto it = s.secrets.begin(); it != s.secrets.end(); ++it)
        lines << QStringLiteral("secret %1=%2").arg(it.key(), it.value());
    lines << QStringLiteral("github=%1 telegram=%2 chat=%3")
                 .arg(s.github.value_or("-"), s.telegram.value_or("-"), s.chatId);
    // Printed as hex since a value can hold zero bytes or bytes that are not text; "one" shows as
    // 6f6e65.
    for (const auto& [name, value] : s.env)
        lines << QStringLiteral("env %1=%2").arg(name, QString::fromLatin1(value.toHex()));
    // Qt Test releases the returned text with delete[], so it has to be a heap copy from qstrdup
    // and not a pointer into the temporary QByteArray.
    return qstrdup(lines.join(QLatin1Char('\n')).toUtf8().constData());
}

State current() {
    State s;
    s.places = Engine::shared().settings().places;
    s.sources = Engine::shared().settings().sources;
    s.chatId = Engine::shared().settings().telegramChatId;
    for (const QUuid& id : {kA, kB}) {
        // Inserted only when something is stored, so an absent secret and a stored one give
        // different maps.
        if (auto secret = Keychain::getText(CloudKeys::account(id))) s.secrets.insert(upperUuid(id), *secret);
    }
    s.github = Keychain::getText(KeychainAccount::gitHubToken);
    s.telegram = Keychain::getText(KeychainAccount::telegramToken);
    // An index entry without a value is reported with a marker instead of being dropped, which
    // makes an index and keychain that disagree fail the comparison.
    for (const EnvEntry& e : EnvStore::load())
        s.env.append({e.name, Keychain::getData(EnvStore::account(e.name)).value_or("<no value>")});
    return s;
}

// Replaces everything a former test or row left behind, so an absent member of the State is
// written as an empty value rather than passed over. The rows count on such a value reading back
// as absent. QVERIFY returns from this helper only, so a caller that must not go on has to ask
// QTest::currentTestFailed().
void install(const State& s) {
    Settings settings;
    settings.places = s.places;
    settings.sources = s.sources;
    settings.telegramChatId = s.chatId;
    Engine::shared().setSettings(settings);
    for (const QUuid& id : {kA, kB})
        QVERIFY(Keychain::set(s.secrets.value(upperUuid(id)), CloudKeys::account(id)));
    QVERIFY(Keychain::set(s.github.value_or(QString()), KeychainAccount::gitHubToken));
    QVERIFY(Keychain::set(s.telegram.value_or(QString()), KeychainAccount::telegramToken));
    // State has no field for the repository password. It is cleared here so that a later check of
    // it sees what apply() stored and not the result of an earlier row.
    QVERIFY(Keychain::set(QString(), KeychainAccount::repositoryPassword));
    QList<EnvEntry> entries;
    // Clears both names first, because the loop below writes only those the state has; otherwise
    // ALPHA from one row would still be in the keychain in the next.
    for (const QString& name : kEnvNames)
        QVERIFY(Keychain::setData({}, EnvStore::account(name)));
    for (const auto& [name, value] : s.env) {
        // The group "kept" differs from the default "ai", so the whole-entry comparison on the new
        // computer also shows that the group travelled.
        entries.append(entry(name, QStringLiteral("kept")));
        QVERIFY(Keychain::setData(value, EnvStore::account(name)));
    }
    QVERIFY(EnvStore::save(entries));
}

} // namespace

// Lets State be stored in a QVariant, which is how addColumn and QFETCH hand it from the data
// function to the test.
Q_DECLARE_METATYPE(State)

namespace QTest {
// QCOMPARE calls this to print both sides when two states differ. The specialisation has to be
// declared before the first QCOMPARE on State.
template <> char* toString(const State& s) {
    return describe(s);
}
} // namespace QTest

class TestTransferBundle : public QObject {
    Q_OBJECT

    QTemporaryDir m_data;
    // Exists as long as the test object does, which makes it a source folder that apply() accepts.
    // The child process has its own object and so a different folder.
    QTemporaryDir m_folder;

    QString existing() const { return m_folder.path(); }

    // A bundle as another computer made it: place A with its secret, an existing folder, both
    // tokens, a chat id and one environment key.
    QJsonObject bundle() const {
        // The blanks around the phrase are deliberate: parsing must keep them, while applying must
        // store "Alpha Beta", trimmed but with its capitals.
        return {{QStringLiteral("v"), 1},
                {QStringLiteral("phrase"), QStringLiteral("  Alpha Beta  ")},
                {QStringLiteral("places"), QJsonArray{toJson(placeA())}},
                {QStringLiteral("secrets"),
                 QJsonObject{{upperUuid(kA), QStringLiteral("{\"accessKeyId\":\"AK\"}")}}},
                {QStringLiteral("sources"), QJsonArray{toJson(source(existing()))}},
                {QStringLiteral("github"), QStringLiteral("gh-new")},
                {QStringLiteral("telegram"), QStringLiteral("tg-new")},
                {QStringLiteral("telegramChatId"), QStringLiteral("777")},
                {QStringLiteral("env"), QJsonArray{envItem(QStringLiteral("ALPHA"), "one")}}};
    }

    // What an empty computer must hold once bundle() is applied. Most table rows copy this and
    // change only the members their case affects, so a change to bundle() has to be made here too.
    State arrivedFromBundle() const {
        State s;
        s.places = {arrived(placeA())};
        s.sources = {source(existing())};
        s.secrets = {{upperUuid(kA), QStringLiteral("{\"accessKeyId\":\"AK\"}")}};
        s.github = QStringLiteral("gh-new");
        s.telegram = QStringLiteral("tg-new");
        s.chatId = QStringLiteral("777");
        s.env = {{QStringLiteral("ALPHA"), "one"}};
        return s;
    }

    // The new computer's side of `movesASetupAcrossComputers`.
    void applyOnNewComputer() {
        // The phrase is random for each run, so the parent passes it along; the other expected
        // values are literals that must match those in movesASetupAcrossComputers.
        const QString phrase = qEnvironmentVariable("TRANSFER_PHRASE");
        QFile file(qEnvironmentVariable("TRANSFER_FILE"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const std::optional<QString> opened = KeyFile::open(file.readAll(), QStringLiteral("moving day"));
        QVERIFY(opened);
        const std::optional<TransferBundle> bundle = TransferBundle::parse(*opened);
        QVERIFY(bundle);
        // apply() returns an error or nothing, so std::nullopt is the successful result.
        QCOMPARE(bundle->apply(), std::nullopt);

        QCOMPARE(Keychain::getText(KeychainAccount::repositoryPassword), phrase);
        QCOMPARE(Engine::shared().settings().places, (QList<Place>{arrived(placeA()), arrived(placeB())}));
        QCOMPARE(Keychain::getText(CloudKeys::account(kA)), QStringLiteral("{\"secretAccessKey\":\"s/k+\"}"));
        QCOMPARE(Keychain::getText(CloudKeys::account(kB)), std::nullopt);
        // The folder is the old computer's, which exists here too.
        QCOMPARE(Engine::shared().settings().sources,
                 (QList<Source>{source(qEnvironmentVariable("TRANSFER_SOURCE"))}));
        QCOMPARE(Keychain::getText(KeychainAccount::gitHubToken), QStringLiteral("ghp_old"));
        QCOMPARE(Keychain::getText(KeychainAccount::telegramToken), QStringLiteral("123:tg"));
        QCOMPARE(Engine::shared().settings().telegramChatId, QStringLiteral("-100200"));
        // Compares whole entries, dates and group included. The list has one entry because BETA
        // had no value on the old computer and was not packed.
        QCOMPARE(EnvStore::load(), QList<EnvEntry>{entry(QStringLiteral("ALPHA"), QStringLiteral("kept"))});
        // The length is given because the value contains a zero byte: without the 6 the QByteArray
        // would end after four bytes and lose the "z".
        QCOMPARE(Keychain::getData(EnvStore::account(QStringLiteral("ALPHA"))),
                 QByteArray("sk-\xff\x00z", 6));
        // The settings file holds them, not only the running engine.
        QCOMPARE(Store::load().places.size(), 2);
    }

private slots:
    void initTestCase() {
        QVERIFY(m_data.isValid() && m_folder.isValid());
        // The child must keep the data folder its parent chose, so it leaves before ARKEL_DATA_DIR
        // is set again.
        if (isChildRun()) return;
        // Before the engine is first used: it reads the data folder once.
        qputenv("ARKEL_DATA_DIR", QFile::encodeName(m_data.path()));
        // install() overwrites tokens, secrets and the repository password, so the run has to stop
        // here unless the keychain is the test one.
        QVERIFY(Keychain::isTestService());
    }

    void movesASetupAcrossComputers() {
        // Both computers are played by this one function: the parent packs and seals, then the
        // child enters here and does the applying.
        if (isChildRun()) return applyOnNewComputer();

        State old;
        old.places = {placeA(), placeB()};
        // One source exists and one doesn't. Both are in the old setup, but the child expects only
        // the existing one afterwards.
        old.sources = {source(existing()), source(kMissing)};
        old.secrets = {{upperUuid(kA), QStringLiteral("{\"secretAccessKey\":\"s/k+\"}")}};
        old.github = QStringLiteral("ghp_old");
        old.telegram = QStringLiteral("123:tg");
        old.chatId = QStringLiteral("-100200");
        old.env = {{QStringLiteral("ALPHA"), QByteArray("sk-\xff\x00z", 6)}};
        install(old);
        // An index entry whose value is gone travels not at all.
        QList<EnvEntry> entries = EnvStore::load();
        entries.append(entry(QStringLiteral("BETA")));
        QVERIFY(EnvStore::save(entries));

        const std::optional<QString> phrase = Recovery::newPhrase();
        QVERIFY(phrase);
        const Result<QString> made = TransferBundle::make(*phrase);
        QVERIFY2(made.ok(), qPrintable(made.error()));
        // Text from make() has to start with the brace and stay on one line; parsesOnlyBundles
        // shows that a leading blank or line break makes parse() refuse it.
        QVERIFY(made->startsWith(QLatin1Char('{')));
        QVERIFY(!made->contains(QLatin1Char('\n')));

        const Result<QByteArray> sealed =
            KeyFile::seal(*made, QStringLiteral("moving day"), KeyFile::minRounds);
        QVERIFY(sealed.ok());
        QTemporaryDir moved;
        QFile file(moved.filePath(QStringLiteral("setup.arkelkey")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(*sealed) == sealed->size());
        // Closing flushes the buffered bytes to disk before the child opens the file by name.
        file.close();

        QTemporaryDir newData;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A fresh data folder and a keychain service of its own make the child start out empty.
        // Without them it would find the parent's setup and the test would pass with nothing
        // transferred.
        env.insert(QStringLiteral("ARKEL_DATA_DIR"), newData.path());
        // Swaps the last five characters for a longer suffix: a service named "x.test" would
        // become "x.new-computer.test", which still ends in ".test".
        env.insert(QStringLiteral("ARKEL_KEYCHAIN_SERVICE"),
                   Keychain::service().chopped(5) + ".new-computer.test");
        env.insert(QStringLiteral("TRANSFER_FILE"), file.fileName());
        env.insert(QStringLiteral("TRANSFER_PHRASE"), *phrase);
        // The child's own existing() is another folder, so it has to be told which path the bundle
        // names.
        env.insert(QStringLiteral("TRANSFER_SOURCE"), existing());
        runInChild(env);
    }

    void appliesOnlyWhatIsMissing_data() {
        QTest::addColumn<State>("before");
        QTest::addColumn<QJsonObject>("bundle");
        QTest::addColumn<int>("times");
        QTest::addColumn<State>("after");

        const QJsonObject full = bundle();
        const State arrivedState = arrivedFromBundle();
        QTest::newRow("onto an empty setup") << State() << full << 1 << arrivedState;
        // The second pass meets everything the first one stored and must add no duplicates.
        QTest::newRow("applied twice") << State() << full << 2 << arrivedState;
        {
            State before;
            Place mine = placeA();
            mine.bucket = QStringLiteral("mine");
            before.places = {mine};
            QJsonObject b = full;
            // B comes before A in the bundle, yet the expected list starts with the place that was
            // already there and appends B. Secret "a" must not be stored, since it would land on a
            // place whose own settings were kept.
            b[QStringLiteral("places")] = QJsonArray{toJson(placeB()), toJson(placeA())};
            b[QStringLiteral("secrets")] =
                QJsonObject{{upperUuid(kA), QStringLiteral("a")}, {upperUuid(kB), QStringLiteral("b")}};
            State after = arrivedState;
            after.places = {mine, arrived(placeB())};
            after.secrets = {{upperUuid(kB), QStringLiteral("b")}};
            QTest::newRow("an existing place id keeps its place and gets no secret")
                << before << b << 1 << after;
        }
        {
            State before;
            // Same path but another id and kind, so the row passes only if folders are matched by
            // path and the existing source is left as it was.
            Source same = source(existing(), SourceKind::files);
            same.id = QUuid::fromString(QStringLiteral("{99999999-2d3e-4f50-8a6b-7c8d9e0f1a03}"));
            before.sources = {same};
            QJsonObject b = full;
            b[QStringLiteral("sources")] = QJsonArray{toJson(source(kMissing)), toJson(source(existing()))};
            State after = arrivedState;
            after.sources = {same};
            QTest::newRow("missing and known folders are skipped") << before << b << 1 << after;
        }
        {
            State before;
            before.github = QStringLiteral("gh-old");
            before.telegram = QStringLiteral("tg-old");
            before.chatId = QStringLiteral("42");
            State after = arrivedState;
            after.github = before.github;
            after.telegram = before.telegram;
            after.chatId = before.chatId;
            QTest::newRow("tokens and chat id that exist are kept") << before << full << 1 << after;
        }
        {
            QJsonObject b = full;
            // Of the two BETA items the first value wins. ALPHA is packed last but expected first,
            // so keys are not read back in order of arrival.
            b[QStringLiteral("env")] = QJsonArray{envItem(QStringLiteral("BETA"), "first"),
                                                  envItem(QStringLiteral("BETA"), "second"),
                                                  envItem(QStringLiteral("ALPHA"), "one")};
            State after = arrivedState;
            after.env = {{QStringLiteral("ALPHA"), "one"}, {QStringLiteral("BETA"), "first"}};
            QTest::newRow("two keys of one name keep the first") << State() << b << 1 << after;
        }
        {
            State before;
            before.env = {{QStringLiteral("ALPHA"), "mine"}};
            State after = arrivedState;
            after.env = before.env;
            QTest::newRow("a key that exists keeps its value") << before << full << 1 << after;
        }
        {
            QJsonObject b = full;
            // One name starts with a digit and one value is empty. Each is dropped on its own: the
            // bundle still parses and its other members are applied.
            b[QStringLiteral("env")] =
                QJsonArray{envItem(QStringLiteral("1BAD"), "x"), envItem(QStringLiteral("BETA"), "")};
            State after = arrivedState;
            after.env = {};
            QTest::newRow("keys the vault would not keep are left out") << State() << b << 1 << after;
        }
        // Optional members may be left out or be null, and both must give the same result.
        // Undefined stands for removing the key, Null for writing it with a null value.
        for (const QJsonValue& absent : {QJsonValue(QJsonValue::Undefined), QJsonValue(QJsonValue::Null)}) {
            QJsonObject b = full;
            for (const char* key : {"github", "telegram", "telegramChatId", "env"}) {
                if (absent.isUndefined())
                    b.remove(QLatin1String(key));
                else
                    b[QLatin1String(key)] = absent;
            }
            State after = arrivedState;
            after.github.reset();
            after.telegram.reset();
            after.chatId.clear();
            after.env.clear();
            QTest::newRow(absent.isNull() ? "optional members null" : "no optional members")
                << State() << b << 1 << after;
        }
    }

    void appliesOnlyWhatIsMissing() {
        QFETCH(State, before);
        QFETCH(QJsonObject, bundle);
        QFETCH(int, times);
        QFETCH(State, after);
        install(before);
        // A failed check inside install() ends only that helper, so without this line the bundle
        // would be applied onto a half-built state.
        if (QTest::currentTestFailed()) return;

        const std::optional<TransferBundle> parsed =
            TransferBundle::parse(QString::fromUtf8(Json::write(bundle, Json::Compact)));
        QVERIFY(parsed);
        for (int i = 0; i < times; ++i)
            QCOMPARE(parsed->apply(), std::nullopt);
        QCOMPARE(current(), after);
        QCOMPARE(Keychain::getText(KeychainAccount::repositoryPassword), QStringLiteral("Alpha Beta"));
    }

    void parsesOnlyBundles_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isBundle");
        const QString valid = QString::fromUtf8(Json::write(bundle(), Json::Compact));
        QTest::newRow("a bundle") << valid << true;
        // A JSON parser would accept leading white space, so this row and the next pin a stricter
        // rule: the brace must be the very first character.
        QTest::newRow("a blank first") << (QLatin1Char(' ') + valid) << false;
        QTest::newRow("a line break first") << (QLatin1Char('\n') + valid) << false;
        QTest::newRow("a phrase") << QStringLiteral("alpha beta gamma") << false;
        QTest::newRow("cut short") << valid.chopped(1) << false;
        QTest::newRow("members in another order")
            << QStringLiteral(R"({"sources":[],"secrets":{},"places":[],"phrase":"p","v":1})") << true;
        // The number itself is not compared with a known version; the rows further down show only
        // that it must be present, numeric and whole.
        QTest::newRow("another version")
            << QStringLiteral(R"({"v":7,"phrase":"p","places":[],"secrets":{},"sources":[]})") << true;
        for (const char* key : {"v", "phrase", "places", "secrets", "sources"}) {
            QJsonObject b = bundle();
            b.remove(QLatin1String(key));
            QTest::newRow(qPrintable(QStringLiteral("without ") + QLatin1String(key)))
                << QString::fromUtf8(Json::write(b, Json::Compact)) << false;
        }
        // Swaps a single member of an otherwise good bundle, so a refusal can only come from that
        // member.
        const auto with = [&](const char* key, const QJsonValue& value) {
            QJsonObject b = bundle();
            b[QLatin1String(key)] = value;
            return QString::fromUtf8(Json::write(b, Json::Compact));
        };
        QTest::newRow("v as text") << with("v", QStringLiteral("1")) << false;
        QTest::newRow("v not whole") << with("v", 1.5) << false;
        QTest::newRow("phrase null") << with("phrase", QJsonValue::Null) << false;
        QTest::newRow("a place that does not decode")
            << with("places", QJsonArray{QJsonObject{{"id", "x"}}}) << false;
        QTest::newRow("a secret not text") << with("secrets", QJsonObject{{upperUuid(kA), 5}}) << false;
        QTest::newRow("github not text") << with("github", 5) << false;
        QTest::newRow("env not a list") << with("env", QJsonObject()) << false;
        QJsonObject noData = envItem(QStringLiteral("ALPHA"), "one");
        noData.remove(QStringLiteral("data"));
        QTest::newRow("an env item without data") << with("env", QJsonArray{noData}) << false;
        QJsonObject noEntry = envItem(QStringLiteral("ALPHA"), "one");
        noEntry.remove(QStringLiteral("entry"));
        QTest::newRow("an env item without entry") << with("env", QJsonArray{noEntry}) << false;
        QJsonObject badData = envItem(QStringLiteral("ALPHA"), "one");
        // "b25l" alone decodes to "one". A lenient decoder would skip the "*" and accept it, so
        // this row requires strict decoding.
        badData[QStringLiteral("data")] = QStringLiteral("b25l*");
        QTest::newRow("env data not Base64") << with("env", QJsonArray{badData}) << false;
    }

    void parsesOnlyBundles() {
        QFETCH(QString, text);
        QFETCH(bool, isBundle);
        QCOMPARE(TransferBundle::parse(text).has_value(), isBundle);
    }

    // Parsing alone changes nothing: the phrase keeps its blanks and place A its initialized flag
    // and lastError. The trimming and resetting seen in the other tests happen in apply().
    void parsedBundleHoldsWhatWasWritten() {
        const std::optional<TransferBundle> parsed =
            TransferBundle::parse(QString::fromUtf8(Json::write(bundle(), Json::Compact)));
        QVERIFY(parsed);
        TransferBundle expected;
        expected.phrase = QStringLiteral("  Alpha Beta  ");
        expected.places = {placeA()};
        expected.secrets = {{upperUuid(kA), QStringLiteral("{\"accessKeyId\":\"AK\"}")}};
        expected.sources = {source(existing())};
        expected.github = QStringLiteral("gh-new");
        expected.telegram = QStringLiteral("tg-new");
        expected.telegramChatId = QStringLiteral("777");
        expected.env = QList<TransferBundle::EnvItem>{{entry(QStringLiteral("ALPHA")), "one"}};
        QCOMPARE(*parsed, expected);
    }

    void makingFailsWithoutAKeyring() {
        if (!isChildRun()) {
            State old;
            old.places = {placeA()};
            install(old);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // Points the session bus at a socket path that is never created, so the child can't
            // reach a keyring. The parent needs a working one for install(), which is why this
            // takes two processes.
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + m_folder.filePath("no-bus"));
            return runInChild(env);
        }
        const Result<QString> made = TransferBundle::make(QStringLiteral("alpha beta"));
        QVERIFY(!made.ok());
        QCOMPARE(made.error(), QStringLiteral("keychain"));
    }

    void applyingStopsWhenThePhraseIsNotKept() {
        if (!isChildRun()) {
            // The child inherits the parent's data folder, so places left by earlier tests have to
            // be removed first or the isEmpty() check below would fail.
            install(State());
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + m_folder.filePath("no-bus"));
            return runInChild(env);
        }
        const std::optional<TransferBundle> parsed =
            TransferBundle::parse(QString::fromUtf8(Json::write(bundle(), Json::Compact)));
        QVERIFY(parsed);
        QVERIFY(parsed->apply().has_value());
        // Shows the order inside apply(): when the phrase can't be stored, it gives up before any
        // place is added.
        QVERIFY(Engine::shared().settings().places.isEmpty());
    }
};

// Runs with a QCoreApplication, so no display is needed. The .moc include below is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestTransferBundle)
#include "TestTransferBundle.moc"
