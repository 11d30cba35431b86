/*
 * Tests the env key list, its view model and the usage sheet with real widgets, a real index file,
 * real Keychain items and a running bridge. Data reaches the model from the index on reload, and
 * values come from the Keychain when a copy is asked for and the owner agrees, which
 * ARKEL_TEST_OWNER decides here. The clipboard is a test double, in most tests with a clearing
 * callback that is run by hand. Data folder, home and Keychain service are set once for the
 * process, while cleanup removes the index and the stored keys after each data row.
 */
#include "app/common/L10n.h"
#include "app/common/Settings.h"
#include "app/envvault/EnvVault/Internal.h"
#include "app/envvault/EnvView.h"
#include "app/ui/SecretClipboard.h"
#include "app/ui/ViewParts.h"
#include "platform/Clipboard.h"
#include "platform/IsoDate.h"
#include "platform/Paths.h"
#include "tests/SelfRun.h"
#include "tests/TestSupport.h"
#include "tests/app/BridgeClient.h"
#include "tests/app/EnvFixture.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// Writes env.json with the entries in exactly this order (the store itself sorts by name).
bool writeIndex(const QList<EnvEntry>& entries) {
    QJsonArray array;
    for (const EnvEntry& entry : entries)
        array.append(toJson(entry));
    QFile file(EnvStore::indexPath());
    // Some bytes must have been written for this to count as success. The file is closed when the
    // function returns, so a model may load it straight afterwards.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(QJsonDocument(array).toJson()) > 0;
}

EnvEntry entry(const QString& name, const QString& group, std::optional<QString> section = std::nullopt,
               std::optional<QString> source = std::nullopt) {
    // Two hours back and cut to whole seconds. The index takes no fractions, so without the cut an
    // entry would not compare equal after being written and loaded again.
    const QDateTime added = QDateTime::currentDateTimeUtc().addSecs(-7200);
    return {name,
            group,
            EnvEntry::Kind::value,
            wholeSecond(added),
            wholeSecond(added),
            std::move(source),
            std::move(section)};
}

// A concealed clipboard whose minute the test ends by hand.
struct HeldClipboard {
    TestClipboard board;
    QList<std::function<void()>> minutes;

    // The returned function keeps a pointer to this object, so the object has to outlive the model
    // that uses it. The tests declare it before the model for that reason.
    SecretCopy copy() {
        return [this](const QString& text, std::function<void()> cleared) {
            board.setSecret(text);
            // Kept in the order of the copies. Running one stands for the end of that copy's
            // minute, but leaves the text on the board.
            minutes.append(std::move(cleared));
        };
    }
};

} // namespace

class TestEnvView : public QObject {
    Q_OBJECT

    QTemporaryDir m_data;
    QTemporaryDir m_home;
    QStringList m_names;

    // A missing log reads as empty, so comparing the log before and after also works when nothing
    // was ever logged.
    static QByteArray accessLog() {
        QFile file(Store::dir() + QStringLiteral("/env-access.log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static QString copiedMessage(const QString& name) {
        return localized(QStringLiteral("Скопировано")) + QStringLiteral(": ") + name + QStringLiteral(". ") +
               localized(QStringLiteral("Буфер обмена очистится сам через 60 секунд."));
    }

private slots:
    void initTestCase() {
        QVERIFY(m_data.isValid() && m_home.isValid());
        // A child run inherits the folders from the parent's environment and gets its Keychain
        // service from the test that started it. Setting them again would undo what openUsage
        // wants to test.
        if (!isChildRun()) {
            qputenv("ARKEL_DATA_DIR", QFile::encodeName(m_data.path()));
            qputenv("HOME", QFile::encodeName(m_home.path()));
            QVERIFY(useOwnKeychainService("TestEnvView"));
        }
        // With this variable set, showing a view opens a usage sheet, so a value left in the
        // environment would disturb the other tests.
        qunsetenv("ARKEL_OPEN_USAGE");
    }

    void cleanup() {
        removeKeys(m_names);
        qunsetenv("ARKEL_OPEN_USAGE");
        // The result is not checked because some tests write no index.
        QFile::remove(EnvStore::indexPath());
    }

    void groupsInPlainTextOrder_data() {
        QTest::addColumn<QStringList>("groups");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("upper case, lower case, Cyrillic")
            << QStringList{"b", "A", "Б"} << QStringList{"A", "b", "Б"};
        // The group starts with U+1D400, beyond the basic plane, and so follows the Latin and
        // Cyrillic letters.
        QTest::newRow("a letter beyond the first plane last")
            << QStringList{QStringLiteral("𝐀"), "b", "Б", "A"}
            << QStringList{"A", "b", "Б", QStringLiteral("𝐀")};
        // UTF-16 units would put the surrogate pair (0xD835) before U+FF42.
        QTest::newRow("by code point, not by UTF-16 unit")
            << QStringList{QStringLiteral("𝐀"), QStringLiteral("ｂ")}
            << QStringList{QStringLiteral("ｂ"), QStringLiteral("𝐀")};
        QTest::newRow("each group once") << QStringList{"x", "a", "x", "a"} << QStringList{"a", "x"};
    }

    void groupsInPlainTextOrder() {
        QFETCH(QStringList, groups);
        QFETCH(QStringList, expected);
        QList<EnvEntry> entries;
        // The names rise in the order the groups are given, so any other order in the result comes
        // from sorting the groups and not from the names.
        for (int i = 0; i < groups.size(); ++i)
            entries.append(entry(QStringLiteral("KEY_%1").arg(i), groups.at(i)));
        QVERIFY(writeIndex(entries));
        HeldClipboard clip;
        EnvBridge bridge;
        EnvViewModel model(clip.copy(), bridge);
        // Created before reload, so that it watches the rows arrive and reports a model that
        // breaks the item model contract as a test failure.
        QAbstractItemModelTester tester(&model.list(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.reload();
        // The group list and the headings of the list model are checked separately, as both have
        // to show the same order.
        QCOMPARE(model.groups(), expected);
        QStringList headings;
        for (const ListSection& section : model.list().sections())
            headings.append(section.title);
        QCOMPARE(headings, expected);
    }

    // Entries of one group keep the index's order; the row's caption never holds the value.
    void rowsInIndexOrderWithCaptions() {
        const QList<EnvEntry> entries{entry("ZED", "g", QStringLiteral("Сервисы")), entry("ALPHA", "g"),
                                      entry("MID", "h")};
        QVERIFY(writeIndex(entries));
        QStringList names;
        QVERIFY(storeKeys({{"ZED", "secret-zed"}}, names));
        m_names += names;
        // storeKeys puts its own entries into the index, which copy() depends on, so the wanted
        // entries have to be written again after it.
        QVERIFY(writeIndex(entries));
        HeldClipboard clip;
        EnvBridge bridge;
        EnvViewModel model(clip.copy(), bridge);
        model.reload();
        QCOMPARE(model.entries(), entries);
        const QList<ListSection> sections = model.list().sections();
        QCOMPARE(sections.size(), 2);
        QCOMPARE(sections.at(0).rows.size(), 2);
        QCOMPARE(sections.at(0).rows.at(0).key, QStringLiteral("ZED"));
        QCOMPARE(sections.at(0).rows.at(1).key, QStringLiteral("ALPHA"));

        // Exactly two hours after the entry was added, so the caption is computed against a fixed
        // time and not the moment of the test.
        const QDateTime now = entries.first().added.addSecs(7200);
        const QString english = EnvViewModel::caption(entries.at(0), now, false);
        // The section is the last part and is left out when the entry has none, as the next check
        // shows. The last argument of caption picks Russian when true and English when false.
        QCOMPARE(english, QStringLiteral("••••••  ·  Added ") +
                              relativeDate(entries.at(0).added, now, false) + QStringLiteral("  ·  Сервисы"));
        QCOMPARE(EnvViewModel::caption(entries.at(1), now, true),
                 QStringLiteral("••••••  ·  Добавлено ") + relativeDate(entries.at(1).added, now, true));
        // ZED has a stored value that contains this word, so a caption or title built from the
        // value would be caught.
        for (const ListSection& section : sections)
            for (const ListRow& row : section.rows)
                QVERIFY(!row.caption.contains(QStringLiteral("secret")) &&
                        !row.title.contains(QStringLiteral("secret")));
    }

    void emptyIndex() {
        // A file that is not JSON loads as an empty list, so the view has to show its hint instead
        // of rows.
        QVERIFY(writeFile(EnvStore::indexPath(), "not json"));
        HeldClipboard clip;
        EnvBridge bridge;
        EnvView view(clip.copy(), bridge);
        view.show();
        QVERIFY(view.model().entries().isEmpty());
        const auto labels = view.findChildren<QLabel*>();
        QVERIFY(std::any_of(labels.begin(), labels.end(), [](const QLabel* l) {
            return l->isVisible() &&
                   l->text() ==
                       localized(QStringLiteral("Записей нет. Добавьте их командой arkel import-env."));
        }));
    }

    // Closed: green lock, no button. Opened by a helper's approved request: orange, with the button that
    // closes it at once.
    void accessRowOpenAndClose() {
        QStringList names;
        QVERIFY(storeKeys({{"KEY", "value"}}, names));
        m_names += names;
        HeldClipboard clip;
        // The owner is replaced by one that agrees to requests, so no prompt appears. The bridge
        // must be listening before the client below connects.
        EnvBridge bridge(ownerAnswering(true));
        bridge.start();
        QVERIFY(bridge.listening());
        EnvView view(clip.copy(), bridge);
        view.show();
        QVERIFY(!view.model().open());
        QCOMPARE(view.model().accessSymbol(), QStringLiteral("lock"));
        QCOMPARE(view.model().accessText(),
                 localized(QStringLiteral("Доступ помощникам закрыт — первый запрос спросит Touch ID")));
        // The button is found by its text, and the lambda gives null if there is none, which is
        // checked before the first use. The button exists from the start and is merely hidden
        // while access is closed.
        auto* close = [&] {
            for (QPushButton* b : view.findChildren<QPushButton*>())
                if (b->text() == localized(QStringLiteral("Закрыть доступ"))) return b;
            return static_cast<QPushButton*>(nullptr);
        }();
        QVERIFY(close);
        QVERIFY(!close->isVisible());

        // A request over the bridge's socket, as a helper would make it. The approved reply is
        // what opens the access.
        BridgeClient client(Store::dir() + QStringLiteral("/vault.sock"), "GET KEY\n");
        QVERIFY(client.reply().startsWith("OK "));
        QVERIFY(bridge.isOpen());
        // Shown again, as when the tab is chosen again.
        view.hide();
        view.show();
        QVERIFY(view.model().open());
        QCOMPARE(view.model().accessSymbol(), QStringLiteral("lock.open"));
        QCOMPARE(view.model().accessText(),
                 localized(QStringLiteral("Доступ помощникам открыт до выхода из Аркела")));
        QVERIFY(close->isVisible());
        // Unlike the opening, the closing must show in the view at once, without hiding and
        // showing it again.
        QTest::mouseClick(close, Qt::LeftButton);
        QVERIFY(!bridge.isOpen());
        QVERIFY(!view.model().open());
        QVERIFY(!close->isVisible());
    }

    void copy_data() {
        QTest::addColumn<QByteArray>("owner");
        QTest::addColumn<QByteArray>("value"); // null: no Keychain item
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("clipboard");
        QTest::newRow("text value") << QByteArray("yes") << QByteArray("sk-live ключ")
                                    << copiedMessage("API_KEY") << QStringLiteral("sk-live ключ");
        QTest::newRow("no Keychain item")
            << QByteArray("yes") << QByteArray()
            << fillPlaceholders(localized(QStringLiteral("Значения нет в Связке ключей: %@")), {"API_KEY"})
            << QString();
        // 0xff cannot occur in UTF-8, so the value cannot be shown as text. The length is given
        // because the data contains a NUL byte.
        QTest::newRow("not UTF-8") << QByteArray("yes") << QByteArray("\xff\xfe\x00\x01", 4)
                                   << fillPlaceholders(
                                          localized(QStringLiteral(
                                              "Файл не текстовый — возьмите его командой arkel env-get %@")),
                                          {"API_KEY"})
                                   << QString();
        // The message in this row is a placeholder: copy() replaces it with the text that an
        // earlier copy left behind.
        QTest::newRow("owner refuses")
            << QByteArray("no") << QByteArray("sk-live") << QStringLiteral("earlier") << QString();
    }

    void copy() {
        QFETCH(QByteArray, owner);
        QFETCH(QByteArray, value);
        QFETCH(QString, message);
        QFETCH(QString, clipboard);
        QStringList names;
        // A null value means that the entry is listed but has no Keychain item. EARLIER is such an
        // entry in every row.
        QVERIFY(storeKeys({{"API_KEY", value}, {"EARLIER", QByteArray()}}, names));
        m_names += names;
        HeldClipboard clip;
        clip.board.copyElsewhere(QString());
        EnvBridge bridge;
        EnvViewModel model(clip.copy(), bridge);
        model.reload();
        // Taken after the board was given its known empty content, so a later difference comes
        // from the copies alone.
        const quint64 before = clip.board.changeCount();
        const QByteArray log = accessLog();
        // EARLIER has no value, so copying it sets a message but does not touch the clipboard, and
        // the change count taken above stays valid.
        if (owner == "no") {
            // A message of an earlier copy stands through a refusal.
            qputenv("ARKEL_TEST_OWNER", "yes");
            QVERIFY(waitFor(model.copy(*model.entry("EARLIER")), 10'000));
            QVERIFY(model.message().has_value());
            message = *model.message();
        }
        qputenv("ARKEL_TEST_OWNER", owner);
        QVERIFY(waitFor(model.copy(*model.entry("API_KEY")), 10'000));
        QCOMPARE(model.message().value_or(QString()), message);
        QCOMPARE(clip.board.text(), clipboard);
        // The count must change exactly when text is expected. This also catches a refusal or a
        // missing value that wrote an empty string to the board.
        QCOMPARE(clip.board.changeCount() != before, !clipboard.isEmpty());
        if (!clipboard.isEmpty()) QVERIFY(clip.board.concealed());
        // The copy goes around the bridge: nothing opens and nothing is logged.
        QVERIFY(!bridge.isOpen());
        QCOMPARE(accessLog(), log);
    }

    // Through the real concealed clipboard with a short minute: the message goes with the copy.
    void messageGoesWithTheClipboard() {
        QStringList names;
        QVERIFY(storeKeys({{"API_KEY", "value"}}, names));
        m_names += names;
        qputenv("ARKEL_TEST_OWNER", "yes");
        TestClipboard board;
        EnvBridge bridge;
        // The board is captured by reference and declared before the model, so it is still there
        // when the model is destroyed.
        EnvViewModel model(
            [&board](const QString& text, std::function<void()> cleared) {
                SecretClipboard::copy(board, text, std::move(cleared), 50ms);
            },
            bridge);
        model.reload();
        QVERIFY(waitFor(model.copy(*model.entry("API_KEY")), 10'000));
        QCOMPARE(model.message(), copiedMessage("API_KEY"));
        QCOMPARE(board.text(), QStringLiteral("value"));
        // Waits with the event loop running, which the clearing after 50 ms needs. Message and
        // text go together: once the message is gone, the board must be empty.
        QTRY_VERIFY(!model.message().has_value());
        QCOMPARE(board.text(), QString());
    }

    // The minute of an earlier copy leaves a later message alone.
    void laterMessageOutlivesEarlierMinute() {
        QStringList names;
        QVERIFY(storeKeys({{"FIRST", "one"}, {"SECOND", "two"}}, names));
        m_names += names;
        qputenv("ARKEL_TEST_OWNER", "yes");
        HeldClipboard clip;
        EnvBridge bridge;
        EnvViewModel model(clip.copy(), bridge);
        model.reload();
        QVERIFY(waitFor(model.copy(*model.entry("FIRST")), 10'000));
        QVERIFY(waitFor(model.copy(*model.entry("SECOND")), 10'000));
        QCOMPARE(clip.minutes.size(), 2);
        // Ends the minute of FIRST while the message is already about SECOND. A callback that
        // cleared whatever message stood there would fail the next check; the message goes when
        // its own callback runs.
        clip.minutes.at(0)();
        QCOMPARE(model.message(), copiedMessage("SECOND"));
        clip.minutes.at(1)();
        QVERIFY(!model.message().has_value());
    }

    // An empty service means the row runs in this process under the test service. The last row
    // names an existing entry and still expects nothing to open, because the shortcut is limited
    // to the test service.
    void openUsage_data() {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("named");
        QTest::addColumn<bool>("opens");
        QTest::newRow("test service, existing entry") << QString() << "BETA" << true;
        QTest::newRow("test service, no such entry") << QString() << "NOPE" << false;
        QTest::newRow("other service") << "app.delmar.arkel.ctest.TestEnvView.other"
                                       << "BETA" << false;
    }

    void openUsage() {
        QFETCH(QString, service);
        QFETCH(QString, named);
        QFETCH(bool, opens);
        // The service is set through the environment of a child process, so the parent's own
        // service stays as it is. In the child this condition is false and the test goes on below.
        if (!service.isEmpty() && !isChildRun()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("ARKEL_KEYCHAIN_SERVICE"), service);
            runInChild(env);
            return;
        }
        QVERIFY(writeIndex({entry("ALPHA", "g"), entry("BETA", "g")}));
        // Set before the view is made and shown, since that is when the sheet opens.
        qputenv("ARKEL_OPEN_USAGE", named.toUtf8());
        HeldClipboard clip;
        EnvBridge bridge;
        EnvView view(clip.copy(), bridge);
        view.show();
        QCOMPARE(view.model().usage().has_value(), opens);
        QCOMPARE(view.sheet() != nullptr, opens);
        if (opens) {
            QCOMPARE(view.sheet()->model().entry().name, QStringLiteral("BETA"));
            // Closing the sheet must also clear the model's usage, or the model would still claim
            // an open sheet.
            view.sheet()->reject();
            QVERIFY(!view.model().usage());
        }
    }

    void sourcePath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("shown");
        QTest::newRow("inside") << "/home/anna/Projects/a/.env"
                                << "/home/anna"
                                << "~/Projects/a/.env";
        QTest::newRow("the home itself") << "/home/anna"
                                         << "/home/anna"
                                         << "~";
        QTest::newRow("home with a slash") << "/home/anna/x"
                                           << "/home/anna/"
                                           << "~/x";
        QTest::newRow("a longer name") << "/home/anna2/x/.env"
                                       << "/home/anna"
                                       << "/home/anna2/x/.env";
        QTest::newRow("home later in the path") << "/srv/home/anna/x"
                                                << "/home/anna"
                                                << "/srv/home/anna/x";
        // With / as home every absolute path would start with it, so nothing is shortened.
        QTest::newRow("root as home") << "/etc/x"
                                      << "/"
                                      << "/etc/x";
    }

    void sourcePath() {
        QFETCH(QString, path);
        QFETCH(QString, home);
        QFETCH(QString, shown);
        QCOMPARE(Paths::abbreviateHome(path, home), shown);
    }

    // The sheet over a real ~/Projects: spinner first, then the files grep found, selectable.
    void usageSheet_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("found") << "MESHY_KEY"
                               << QStringList{"~/Projects/app/deploy.sh", "~/Projects/notes.md"};
        QTest::newRow("nowhere") << "UNUSED_KEY" << QStringList{};
    }

    void usageSheet() {
        QFETCH(QString, name);
        QFETCH(QStringList, files);
        const QString projects = m_home.filePath(QStringLiteral("Projects"));
        // Both rows share this home, so the files of the row before are removed first.
        QVERIFY(QDir(projects).removeRecursively());
        QVERIFY(writeFile(projects + QStringLiteral("/app/deploy.sh"), "export MESHY_KEY=$1\n"));
        QVERIFY(writeFile(projects + QStringLiteral("/notes.md"), "MESHY_KEY is in Velta\n"));
        // Mentions the key but is missing from the expected files, since the search leaves .env
        // files out.
        QVERIFY(writeFile(projects + QStringLiteral("/app/.env"), "MESHY_KEY=x\n"));
        const EnvEntry shown =
            entry(name, "g", QStringLiteral("Сервисы"), m_home.filePath(QStringLiteral("app/.env")));
        EnvUsageSheet sheet(shown);
        QCOMPARE(sheet.model().title(),
                 fillPlaceholders(localized(QStringLiteral("Где используется: %@")), {name}));
        QCOMPARE(sheet.model().source(), QStringLiteral("~/app/.env"));
        sheet.show();
        // Looks the labels up anew on each call, because the sheet adds and replaces labels while
        // the search runs.
        const auto visible = [&](const QString& text) {
            const auto labels = sheet.findChildren<QLabel*>();
            return std::any_of(labels.begin(), labels.end(),
                               [&](const QLabel* l) { return l->isVisible() && l->text() == text; });
        };
        // The search starts with the sheet and may end before show() returns on a quick grep.
        if (!sheet.model().files()) QVERIFY(visible(localized(QStringLiteral("Ищу в проектах…"))));
        QVERIFY(visible(QStringLiteral("Сервисы")));
        QVERIFY(visible(QStringLiteral("~/app/.env")));
        // Files stay unset until the search has ended. An empty list then means that nothing was
        // found, which is why the hint is expected just for the row without files.
        QTRY_VERIFY_WITH_TIMEOUT(sheet.model().files().has_value(), 60'000);
        QCOMPARE(*sheet.model().files(), files);
        // Labels added to a shown sheet appear once the event loop turns.
        QTRY_COMPARE(visible(localized(QStringLiteral("В проектах не встречается"))), files.isEmpty());
        QVERIFY(!visible(localized(QStringLiteral("Ищу в проектах…"))));
        for (const QString& file : files) {
            QTRY_VERIFY(visible(file));
            const auto labels = sheet.findChildren<QLabel*>();
            for (const QLabel* l : labels)
                if (l->text() == file) QVERIFY(l->textInteractionFlags() & Qt::TextSelectableByMouse);
        }
        // Searching again replaces the rows and frees the old ones with their layout items.
        QVERIFY(waitFor(sheet.model().search(), 60'000));
        for (const QString& file : files) {
            const auto labels = sheet.findChildren<QLabel*>();
            // Old labels that were hidden but not deleted would still be among the children and
            // make the count 2.
            QCOMPARE(std::count_if(labels.begin(), labels.end(),
                                   [&](const QLabel* l) { return l->text() == file; }),
                     1);
        }
    }

    // An entry without source and section must not leave the headings of those two rows standing
    // alone.
    void sheetWithoutSourceOrSection() {
        EnvUsageSheet sheet(entry("PLAIN", "g"));
        QVERIFY(!sheet.model().source());
        const auto labels = sheet.findChildren<QLabel*>();
        for (const QLabel* l : labels) {
            QVERIFY(l->text() != localized(QStringLiteral("Откуда взято")));
            QVERIFY(l->text() != localized(QStringLiteral("Раздел ДОСТУПЫ.md")));
        }
    }
};

// Widgets need a full QApplication, so this main is used rather than the one without a GUI.
QTEST_MAIN(TestEnvView)
#include "TestEnvView.moc"
