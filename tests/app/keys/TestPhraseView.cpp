/*
 * Checks how a recovery phrase is split into numbered cells, shown and copied, and how a phrase
 * and a typed password become a key file. Most save tests take one path: they set both passwords
 * on a SaveKeyModel, give save() a chooser lambda in place of the dialog, and then look at the
 * form or the file. The places in the shared engine settings and the model's toggle decide
 * together between a bundle and the bare phrase, so the places are set before the model is made.
 * HOME and the data folder lie in a temporary folder, and the keyring failure is tested in a child
 * process.
 */
#include "app/keys/PhraseModel.h"
#include "app/keys/PhraseView.h"
#include "app/keys/SaveKeySheet.h"
#include "tests/TestSupport.h"

#include "app/backup/Engine.h"
#include "app/backup/Recovery.h"
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "app/keys/TransferBundle.h"
#include "platform/Clipboard.h"
#include "tests/Restrictions.h"
#include "tests/SelfRun.h"
#include "tests/Umask.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Twenty-four words with single spaces between them. The grid tests rely on that count and on
// "autumn" being the last word.
const QString kPhrase =
    QStringLiteral("acid acorn actor adult agent alarm album alert alley amber angle ankle "
                   "apple april arena armor army arrow art asset atom audit aunt autumn");

QString accented(int letters) {
    // "é" written as "e" and a combining acute accent: two code units, one character as seen.
    QString text;
    // accented(11) has 22 code units but 11 visible characters. A length rule built on
    // QString::size() would let it through, and the save rules expect it to be refused.
    for (int i = 0; i < letters; ++i)
        text += QStringLiteral("e\u0301");
    return text;
}

// The mask keeps the permission bits with setuid, setgid and sticky. The value for a failed stat,
// 0xFFFF, is larger than 07777 and so cannot equal a real mode.
unsigned modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

} // namespace

// addColumn and QFETCH need the type known to QMetaType. The macro has to stand outside any
// namespace and before the first use in the class.
Q_DECLARE_METATYPE(FileChoice)

// The phrase view's grid and copy, and the save sheet's rules and file, against the private Secret
// Service and real key files.
class TestPhraseView : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Edits a copy of the settings and puts it back, so the other settings keep their values. The
    // engine is shared by the whole process, so the places last until the next call.
    static void setPlaces(const QList<Place>& places) {
        Settings s = Engine::shared().settings();
        s.places = places;
        Engine::shared().setSettings(s);
    }
    // The path is only data for the settings and the bundle; none of the tests creates it.
    static Place folderPlace() {
        Place place = Place::make(PlaceKind::folder);
        place.path = QStringLiteral("/srv/backups");
        return place;
    }
    // A chooser that writes into the test folder under the suggested name, counting its calls.
    SaveKeyModel::Chooser into(const QString& folder, int* calls, QString* suggested = nullptr) {
        // The folder is copied into the lambda, but calls and suggested are kept as pointers, so
        // the caller's variables must live as long as the chooser. A null suggested means the name
        // is not wanted.
        return [folder, calls, suggested](const QString& name, const QString&) {
            ++*calls;
            if (suggested) *suggested = name;
            return FileChoice{true, folder + QLatin1Char('/') + name};
        };
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // A child run keeps the parent's folders.
        if (isChildRun()) return;
        // QDir::homePath() reads HOME, so this is set before a test asks for it. Otherwise
        // suggestsICloudDrive would create and remove its folder in the real home.
        qputenv("HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("home"))));
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("home"))));
        qputenv("ARKEL_DATA_DIR", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
        QVERIFY(Keychain::isTestService());
    }

    // Qt Test calls this before every function and every data row, so places set by one row do not
    // reach the next. A child run leaves them alone, because failedBundleWritesNothing needs the
    // places its parent stored.
    void init() {
        if (!isChildRun()) setPlaces({});
    }

    void grid_data() {
        QTest::addColumn<QString>("phrase");
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<int>("rows");
        // Leading spaces and runs of spaces make no empty cells, so the numbers run on without
        // gaps.
        QTest::newRow("doubled and leading spaces")
            << "  alpha  beta gamma   delta" << QStringList{"1. alpha", "2. beta", "3. gamma", "4. delta"}
            << 1;
        QTest::newRow("a typed password")
            << "my old  password" << QStringList{"1. my", "2. old", "3. password"} << 1;
        QTest::newRow("a tab is no separator")
            << "one\ttwo three" << QStringList{"1. one\ttwo", "2. three"} << 1;
        QTest::newRow("empty") << "" << QStringList{} << 0;
        QStringList twelve;
        const QStringList words = kPhrase.split(QLatin1Char(' ')).mid(0, 12);
        // The expected cells are put together here by hand; taking them from PhraseGrid would
        // compare the code with itself.
        for (int i = 0; i < 12; ++i)
            twelve.append(QString::number(i + 1) + QStringLiteral(". ") + words[i]);
        QTest::newRow("12 words") << words.join(QLatin1Char(' ')) << twelve << 3;
    }
    void grid() {
        QFETCH(QString, phrase);
        QFETCH(QStringList, cells);
        QFETCH(int, rows);
        QCOMPARE(PhraseGrid::cells(phrase), cells);
        // Integer division rounded up. With four columns, 12 cells give 15 / 4 = 3 rows, 3 cells
        // give 6 / 4 = 1, and no cells give 3 / 4 = 0.
        QCOMPARE((cells.size() + PhraseGrid::columns - 1) / PhraseGrid::columns, rows);
    }

    // A typed password shows whole in its cells, markup and all: what is written down is what opens. A
    // long piece is broken across lines of its cell; the view stays inside the screen.
    void longPieceShowsWhole_data() {
        QTest::addColumn<QString>("phrase");
        QTest::newRow("a long password") << QStringLiteral("Correct-Horse-Battery-Staple-2024!x");
        QTest::newRow("markup") << QStringLiteral("<b>bravo</b> a&lt;b");
        QString typed;
        // Each turn adds a letter and a digit, so 103 turns make exactly 206 characters. There is
        // no space among them, so they form one cell.
        for (int i = 0; typed.size() < 206; ++i)
            typed.append(QChar(u'a' + i % 26)).append(QChar(u'0' + i % 10));
        QTest::newRow("206 characters in one piece") << typed.left(206);
        // Five pieces of 90 characters, each starting one character later than the one before, so
        // no two are alike. With four columns the fifth opens a second row.
        QTest::newRow("long pieces in every column")
            << (typed.left(90) + QLatin1Char(' ') + typed.mid(1, 90) + QLatin1Char(' ') + typed.mid(2, 90) +
                QLatin1Char(' ') + typed.mid(3, 90) + QLatin1Char(' ') + typed.mid(4, 90));
    }
    void longPieceShowsWhole() {
        QFETCH(QString, phrase);
        PhraseView view(phrase);
        view.show();
        // The label sizes measured below are only meaningful once the window has been laid out and
        // is on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QRect screen = view.screen()->availableGeometry();
        QVERIFY2(view.width() <= screen.width(), qPrintable(QString::number(view.width())));
        const QStringList cells = PhraseGrid::cells(phrase);
        int found = 0;
        for (const QLabel* label : view.findChildren<QLabel*>()) {
            // Labels that are no cells are passed over. The count of the others is compared at the
            // end, so a cell that is missing or whose text was altered fails the test too.
            if (!cells.contains(label->text())) continue;
            ++found;
            QCOMPARE(label->textFormat(), Qt::PlainText);
            const QRect inside = label->contentsRect();
            // Asks the font how much room the text takes when it may break at any character within
            // the label's width. The height of 1 << 20 is practically no limit, so text that would
            // be cut off shows up as a needed height above the real one.
            const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, inside.width(), 1 << 20),
                                                                   Qt::TextWrapAnywhere, label->text());
            QVERIFY2(needed.width() <= inside.width() && needed.height() <= inside.height(),
                     qPrintable(label->text() + QStringLiteral(" %1x%2 in %3x%4")
                                                    .arg(needed.width())
                                                    .arg(needed.height())
                                                    .arg(inside.width())
                                                    .arg(inside.height())));
            // A label can hold its whole text and still reach past the window, so its right edge
            // is checked in the view's coordinates.
            QVERIFY2(label->mapTo(&view, inside.bottomRight()).x() < view.width(), qPrintable(label->text()));
        }
        QCOMPARE(found, cells.size());
    }

    // 24 words make six rows of four in the view.
    void gridOfTheView() {
        PhraseView view(kPhrase);
        const QList<QLabel*> labels = view.findChildren<QLabel*>();
        QStringList shown;
        for (const QLabel* label : labels)
            if (label->text().contains(QLatin1String(". "))) shown.append(label->text());
        // Comparing lists compares order as well, so the labels have to come out of findChildren
        // in the order of the words.
        QCOMPARE(shown, PhraseGrid::cells(kPhrase));
        QCOMPARE(shown.size(), 24);
        QCOMPARE(shown.last(), QStringLiteral("24. autumn"));
    }

    // The sheet's advice names the minimum that keeps "Save" off, and says so while it is off.
    void adviceAgreesWithTheMinimum() {
        SaveKeySheet sheet(kPhrase, {});
        // isVisible() is false for the children of a window that has not been shown, so this comes
        // before the texts are gathered.
        sheet.show();
        // Taken from the model and not written out as a number, so the texts are held against the
        // value the rule itself uses.
        const QString minimum = QString::number(SaveKeyModel::minLength);
        QStringList texts;
        for (const QLabel* label : sheet.findChildren<QLabel*>())
            if (label->isVisible()) texts.append(label->text());
        // The advice names the places the file may go, iCloud first, in both languages.
        const auto advice = std::find_if(texts.begin(), texts.end(), [](const QString& text) {
            return text.contains(QStringLiteral("iCloud"));
        });
        QVERIFY(advice != texts.end());
        QVERIFY2(advice->contains(minimum), qPrintable(*advice));
        auto* hint = sheet.findChild<QLabel*>(QStringLiteral("saveHint"));
        // No password has been typed yet, so saving is off and the hint has to be there.
        QVERIFY(hint && hint->isVisible());
        QVERIFY(hint->text().contains(minimum));
    }

    // Eleven and twelve characters stand on the two sides of the limit, which is the same for a
    // bundle, for the phrase alone and for letters with combining accents.
    void saveRules_data() {
        QTest::addColumn<bool>("place");
        QTest::addColumn<bool>("toggle");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("enabled");
        const QString twelve = QStringLiteral("abcdefghijkl");
        const QString eleven = twelve.left(11);
        QTest::newRow("no place, 4") << false << true << "abcd" << false;
        QTest::newRow("no place, 11") << false << true << eleven << false;
        QTest::newRow("no place, 12") << false << true << twelve << true;
        QTest::newRow("bundle, 11") << true << true << eleven << false;
        QTest::newRow("bundle, 12") << true << true << twelve << true;
        QTest::newRow("phrase only, 11") << true << false << eleven << false;
        QTest::newRow("phrase only, 12") << true << false << twelve << true;
        QTest::newRow("11 accented letters") << false << true << accented(11) << false;
        QTest::newRow("12 accented letters") << false << true << accented(12) << true;
    }
    void saveRules() {
        QFETCH(bool, place);
        QFETCH(bool, toggle);
        QFETCH(QString, password);
        // Comes before the model is made, so that the model finds the place whenever it looks for
        // one.
        if (place) setPlaces({folderPlace()});
        SaveKeyModel model(kPhrase);
        // The toggle is on in a new model, even in the rows without any place.
        QVERIFY(model.withPlaces());
        model.setWithPlaces(toggle);
        model.setPassword(password);
        const SaveKeyModel::Form form = model.form();
        // QTEST compares with the "enabled" column directly, which is why that column is not
        // fetched above.
        QTEST(form.saveEnabled, "enabled");
        // Off says why; the advice names the same minimum.
        QCOMPARE(form.saveHint.has_value(), !form.saveEnabled);
        if (form.saveHint) QVERIFY(form.saveHint->contains(QString::number(SaveKeyModel::minLength)));
        QCOMPARE(form.showsToggle, place);
        // A bundle needs both the toggle and a place. In the row "no place, 12" the toggle is on,
        // yet bundles() is false and the plain placeholder shows.
        QCOMPARE(model.bundles(), place && toggle);
        QCOMPARE(form.placeholder,
                 place && toggle
                     ? localized(QStringLiteral("Пароль (от 12 символов — в файле ключи облаков)"))
                     : localized(QStringLiteral("Пароль (от 12 символов)")));
        // A password that is too short is explained by the hint and is not reported as an error.
        QVERIFY(!form.error);
    }

    void mismatchBeforeAnyDialog_data() {
        QTest::addColumn<QString>("repeat");
        QTest::newRow("different") << "another password";
        // The repeat is the beginning of the password, so a comparison of only the common length
        // would accept it.
        QTest::newRow("merely shorter") << "correct horse";
    }
    void mismatchBeforeAnyDialog() {
        QFETCH(QString, repeat);
        SaveKeyModel model(kPhrase);
        model.setPassword(QStringLiteral("correct horse battery"));
        model.setRepeat(repeat);
        int calls = 0;
        QVERIFY(!model.save(into(m_dir.path(), &calls)));
        // The chooser was not called: the passwords are compared before the person is asked for a
        // place.
        QCOMPARE(calls, 0);
        QCOMPARE(model.form().error,
                 std::optional<QString>(localized(QStringLiteral("Пароли не совпадают"))));
    }

    void cancelledDialogChangesNothing_data() {
        QTest::addColumn<FileChoice>("choice");
        QTest::newRow("cancelled") << FileChoice{};
        QTest::newRow("no address") << FileChoice{true, {}};
    }
    void cancelledDialogChangesNothing() {
        QFETCH(FileChoice, choice);
        SaveKeyModel model(kPhrase);
        model.setPassword(QStringLiteral("abc"));
        model.setRepeat(QStringLiteral("abd"));
        QVERIFY(!model.save([](const QString&, const QString&) { return FileChoice{}; }));
        // Whatever error the refused save left, or none, is what the cancelled dialog further down
        // has to leave as it is.
        const SaveKeyModel::Form before = model.form();
        model.setPassword(QStringLiteral("correct horse battery"));
        // Both fields are valid now, so the next save gets as far as the chooser and can only stop
        // at its answer.
        model.setRepeat(QStringLiteral("correct horse battery"));
        const QString folder = m_dir.filePath(QStringLiteral("cancelled"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(!model.save([&](const QString&, const QString&) { return choice; }));
        QCOMPARE(model.form().error, before.error);
        QVERIFY(model.form().saveEnabled);
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    void savedFileOpens_data() {
        QTest::addColumn<bool>("place");
        QTest::addColumn<bool>("toggle");
        QTest::newRow("no place: the phrase") << false << true;
        QTest::newRow("with places: the bundle") << true << true;
        QTest::newRow("toggle off: the phrase") << true << false;
    }
    void savedFileOpens() {
        QFETCH(bool, place);
        QFETCH(bool, toggle);
        if (place) setPlaces({folderPlace()});
        const QString folder =
            m_dir.filePath(QStringLiteral("saved-") + QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(folder));
        // The letters outside ASCII check that sealing and opening turn the password into the same
        // bytes.
        const QString password = QStringLiteral("pässwörd ünd mehr");
        SaveKeyModel model(kPhrase);
        model.setWithPlaces(toggle);
        model.setPassword(password);
        model.setRepeat(password);
        int calls = 0;
        QString suggested;
        const std::optional<QString> confirmation = model.save(into(folder, &calls, &suggested));
        QCOMPARE(calls, 1);
        QCOMPARE(suggested,
                 localized(QStringLiteral("Аркел — ключ восстановления")) + QStringLiteral(".arkelkey"));
        // The confirmation carries the file name alone, without the folder.
        QCOMPARE(confirmation, std::optional<QString>(fillPlaceholders(
                                   localized(QStringLiteral("Сохранено: %@")), {suggested})));
        // The passwords are gone: saving again stops at the length rule.
        QVERIFY(!model.form().saveEnabled);

        const std::optional<QString> opened =
            KeyFile::open(readFile(folder + QLatin1Char('/') + suggested), password);
        QVERIFY(opened);
        // Both kinds of content are sealed the same way. They are told apart only after opening,
        // where parse() gives nothing for a bare phrase.
        const std::optional<TransferBundle> bundle = TransferBundle::parse(*opened);
        if (place && toggle) {
            QVERIFY(bundle);
            QCOMPARE(bundle->phrase, kPhrase);
            QCOMPARE(bundle->places.size(), 1);
        } else {
            QVERIFY(!bundle);
            QCOMPARE(*opened, kPhrase);
        }
    }

    void fileModeFollowsTheMask_data() {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("mode");
        // The expected mode is 0666 without the bits of the mask: 022 leaves 0644, 077 leaves 0600
        // and 002 leaves 0664.
        QTest::newRow("022") << 022 << 0644;
        QTest::newRow("077") << 077 << 0600;
        QTest::newRow("002") << 002 << 0664;
    }
    void fileModeFollowsTheMask() {
        QFETCH(int, mask);
        QFETCH(int, mode);
        // The mask takes effect when a file is created, so it has to be in place before save().
        const UmaskScope scope(static_cast<mode_t>(mask));
        // Written in octal with three digits, so the first row gives "mode-022.arkelkey". Each row
        // has its own file, and none can take over the mode of an earlier one.
        const QString path =
            m_dir.filePath(QStringLiteral("mode-%1.arkelkey").arg(mask, 3, 8, QLatin1Char('0')));
        SaveKeyModel model(kPhrase);
        model.setPassword(QStringLiteral("correct horse battery"));
        model.setRepeat(QStringLiteral("correct horse battery"));
        QVERIFY(model.save([&](const QString&, const QString&) { return FileChoice{true, path}; }));
        QCOMPARE(modeOf(path), unsigned(mode));
    }

    // The save dialog starts in iCloud Drive where that folder exists.
    void suggestsICloudDrive() {
        const QString iCloud =
            QDir::homePath() + QStringLiteral("/Library/Mobile Documents/com~apple~CloudDocs");
        // This value can only remain if the chooser was never called, which an empty start folder
        // would not tell apart.
        QString started = QStringLiteral("<none>");
        const auto chooser = [&](const QString&, const QString& folder) {
            started = folder;
            return FileChoice{};
        };
        SaveKeyModel model(kPhrase);
        model.setPassword(QStringLiteral("correct horse battery"));
        model.setRepeat(QStringLiteral("correct horse battery"));
        QVERIFY(!model.save(chooser));
        QCOMPARE(started, QString());
        // The same model is used again, so the folder has to be looked up on each save and not
        // once when the model is made.
        QVERIFY(QDir().mkpath(iCloud));
        QVERIFY(!model.save(chooser));
        QCOMPARE(started, iCloud);
        // Takes the folder away again, so that tests after this one start without it.
        QVERIFY(QDir(iCloud).removeRecursively());
    }

    void failedWriteKeepsTheSheet() {
        SaveKeyModel model(kPhrase);
        model.setPassword(QStringLiteral("correct horse battery"));
        model.setRepeat(QStringLiteral("correct horse battery"));
        const QString path = m_dir.filePath(QStringLiteral("no/such/folder/key.arkelkey"));
        QVERIFY(!model.save([&](const QString&, const QString&) { return FileChoice{true, path}; }));
        QVERIFY(model.form().error && !model.form().error->isEmpty());
        // A sentence that names what failed, with the system's reason after it.
        const QString sentence = localized(QStringLiteral("Не удалось записать файл ключа: %@"));
        // Only the part before the placeholder is compared, because the reason after it comes from
        // the system and may differ.
        QVERIFY2(model.form().error->startsWith(sentence.left(sentence.indexOf(QStringLiteral("%@")))),
                 qPrintable(*model.form().error));
        // The passwords are kept after a failed write, so the person can choose another folder at
        // once.
        QVERIFY(model.form().saveEnabled);
        QVERIFY(!QFile::exists(path));
    }

    // A folder the person may not write to: the error shows and the sheet stays; as an account that
    // file modes bind.
    void readOnlyFolder() {
        if (!runUnprivileged()) return;
        // Root, here too, without its power over file modes.
        const WithoutOverride bound;
        const QString folder = m_dir.filePath(QStringLiteral("read-only"));
        QVERIFY(QDir().mkpath(folder));
        // Read and execute without write: the folder can be entered and listed, but no file can be
        // created in it.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        SaveKeyModel model(kPhrase);
        // With the toggle off the bare phrase is written whatever places the settings hold, so the
        // only thing left to fail is the write itself.
        model.setWithPlaces(false);
        model.setPassword(QStringLiteral("correct horse battery"));
        model.setRepeat(QStringLiteral("correct horse battery"));
        const QString path = folder + QStringLiteral("/key.arkelkey");
        QVERIFY(!model.save([&](const QString&, const QString&) { return FileChoice{true, path}; }));
        QVERIFY(model.form().error && !model.form().error->isEmpty());
        QVERIFY(model.form().saveEnabled);
        QVERIFY(!QFile::exists(path));
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner));
    }

    // A bundle that cannot be made (no keyring answers) shows its text and writes nothing.
    void failedBundleWritesNothing() {
        // Built from the home folder and not from m_dir: the child makes a temporary folder of its
        // own but inherits HOME, so both processes mean the same file.
        const QString path = QDir::homePath() + QStringLiteral("/bundle-failed.arkelkey");
        if (!isChildRun()) {
            // Stored by the parent, since the child neither sets nor empties places; the child
            // checks with hasPlaces() that they reached it.
            setPlaces({folderPlace()});
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // The address names a socket that does not exist, so the child cannot reach the
            // session bus and with it the keyring. The parent's own environment stays as it was.
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("no-bus")));
            runInChild(env);
            QVERIFY(!QFile::exists(path));
            return;
        }
        QVERIFY(SaveKeyModel::hasPlaces());
        SaveKeyModel model(kPhrase);
        model.setPassword(QStringLiteral("correct horse battery"));
        model.setRepeat(QStringLiteral("correct horse battery"));
        QVERIFY(!model.save([&](const QString&, const QString&) { return FileChoice{true, path}; }));
        // Makes the bundle once more without the model to get the same failure, so that the form's
        // text can be compared with what bundleFailure() says about it.
        const Result<QString> made = TransferBundle::make(kPhrase);
        QVERIFY(!made.ok());
        QCOMPARE(model.form().error, std::optional<QString>(SaveKeyModel::bundleFailure(made.error())));
        QCOMPARE(*model.form().error,
                 localized(QStringLiteral("Не удалось прочитать ключи из Связки ключей")));
        QVERIFY(!QFile::exists(path));
    }

    // Copying shows "Copied" until the clipboard's period ends, also after a second copy.
    void copyTwice() {
        // Declared before the view, which gets a pointer to it, so it is destroyed after the view.
        TestClipboard clipboard;
        PhraseView view(kPhrase);
        // A period of 300 ms lets the test see the end of the copied state without a long wait.
        view.setClipboard(&clipboard, std::chrono::milliseconds(300));
        QPushButton* copy = nullptr;
        // The button is found by its first caption and kept by pointer, because the caption
        // changes with the click.
        for (QPushButton* button : view.findChildren<QPushButton*>())
            if (button->text() == localized(QStringLiteral("Скопировать"))) copy = button;
        QVERIFY(copy);
        copy->click();
        QVERIFY(view.copied());
        QCOMPARE(copy->text(), localized(QStringLiteral("Скопировано")));
        QCOMPARE(clipboard.text(), kPhrase);
        QVERIFY(clipboard.concealed());
        // Comes within the first period. The copied state has to hold and still end later, so a
        // second copy may not leave the button stuck.
        copy->click();
        QVERIFY(view.copied());
        // The macro runs the event loop while it waits, and timers can only fire there.
        QTRY_VERIFY_WITH_TIMEOUT(!view.copied(), 10'000);
        QCOMPARE(copy->text(), localized(QStringLiteral("Скопировать")));
        // The clipboard is waited for separately, since its emptying need not fall in the same
        // moment as the change of the button.
        QTRY_COMPARE_WITH_TIMEOUT(clipboard.text(), QString(), 10'000);
    }
};

QTEST_MAIN(TestPhraseView)
#include "TestPhraseView.moc"
