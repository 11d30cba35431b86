/*
 * Draws vault and environment views into images and checks that each picture exists and is as
 * light or dark as its theme demands. initTestCase lays out temporary data and home folders, a
 * variable index and one script that mentions a variable, and the tests build their views on that.
 * A view is placed on a background or shown as its own window, grabbed as an image and saved under
 * a name built from m_variant, so the theme and m_variant must be set before the first save. A
 * second test drives the complete main window and measures whether 64-character passwords are
 * visible to their last character.
 */
#include "app/backup/Engine.h"
#include "app/common/L10n.h"
#include "app/common/Nav.h"
#include "app/common/Settings.h"
#include "app/envvault/EnvStore.h"
#include "app/envvault/EnvVault/Internal.h"
#include "app/envvault/EnvView.h"
#include "app/passwords/GeneratorSheet.h"
#include "app/passwords/LoginDetail.h"
#include "app/passwords/LoginEditor.h"
#include "app/passwords/PasswordsView.h"
#include "app/shell/MainWindow.h"
#include "app/ui/ViewParts.h"
#include "kit/glass/AuroraBackground.h"
#include "platform/Clipboard.h"
#include "platform/IsoDate.h"
#include "tests/TestSupport.h"
#include "tests/app/BridgeClient.h"
#include "tests/app/EnvFixture.h"
#include "tests/kit/glass/GlassFixture.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include "tests/Renders.h"
#include <QVBoxLayout>

#include <memory>

namespace {

// A tab as the main window shows it: over the aurora.
std::unique_ptr<AuroraBackground> onAurora(QWidget* view) {
    // The layout makes the aurora the parent of `view`, so the returned pointer owns both. Callers
    // pass a view made with new and must not delete it or use it after the pointer is gone.
    auto aurora = std::make_unique<AuroraBackground>();
    auto* layout = new QVBoxLayout(aurora.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    return aurora;
}

// Returns a null image when the window is not exposed in time; save() turns that into a test
// failure. The events are processed before the grab so that pending layout and show work is
// reflected in the picture.
QImage render(QWidget& window, QSize size) {
    window.resize(size);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return {};
    QCoreApplication::processEvents();
    return window.grab().toImage();
}

// The date lies `daysAgo` days before now in UTC and fills both date fields of the entry. With 0
// the entry dates from the current moment. `group` is read as UTF-8 because one caller passes
// Cyrillic, while `name` must stay within Latin-1.
EnvEntry envEntry(const char* name, const char* group, EnvEntry::Kind kind, int daysAgo,
                  std::optional<QString> section = std::nullopt) {
    const QDateTime added = wholeSecond(QDateTime::currentDateTimeUtc().addDays(-daysAgo));
    return {QString::fromLatin1(name), QString::fromUtf8(group), kind, added, added, std::nullopt,
            std::move(section)};
}

// Every character of `text` lies where its window shows it: no line is wider than the view, and the
// place of each character is inside what its window leaves visible of the view.
bool showsWhole(const WrapText& text) {
    // Two checks are needed: the first catches a line that runs wider than the viewport, the
    // second catches text that wraps properly but is cut off by the height or by a parent. Empty
    // text has no characters to place, so the second check passes for it.
    const QWidget* view = text.viewport();
    const QRegion visible = view->visibleRegion();
    for (QTextBlock block = text.document()->begin(); block.isValid(); block = block.next())
        for (int i = 0; i < block.layout()->lineCount(); ++i)
            if (block.layout()->lineAt(i).naturalTextWidth() > view->width()) return false;
    // The cursor stands before each character in turn, and its rectangle must lie wholly within
    // the visible region. Both are in viewport coordinates, so they can be subtracted directly; a
    // remainder of even one pixel row means that the character's place is clipped.
    for (int at = 0; at < text.text().size(); ++at) {
        QTextCursor cursor(text.document());
        cursor.setPosition(at);
        if (!(QRegion(text.cursorRect(cursor)) - visible).isEmpty()) return false;
    }
    return true;
}

// The whole of `widget` is on show in its window.
bool wholeOnShow(const QWidget& widget) {
    // Subtracting the visible region leaves whatever is clipped. A button of 100 by 30 whose last
    // 5 rows are cut leaves a strip of 100 by 5, so the answer is false.
    return widget.isVisible() && (QRegion(widget.rect()) - widget.visibleRegion()).isEmpty();
}

} // namespace

// The environment tab, the usage sheet and the password views drawn offscreen, light and dark, to PNG
// files in the build folder for people to look at.
class TestVaultViewRenders : public QObject {
    Q_OBJECT

    GlassFixture m_glass{QStringLiteral("app.delmar.vault-view-renders")};
    // Holds the variable index, the bridge's socket and the sealed password files, through
    // ARKEL_DATA_DIR and direct paths.
    QTemporaryDir m_data;
    // Serves as HOME, so the usage sheet finds the one script written in initTestCase and not the
    // user's own projects.
    QTemporaryDir m_home;
    // Theme plus "-ru" in a Russian run, used as the file name suffix: "env-open" in dark Russian
    // becomes env-open-dark-ru.png. Pictures of the other theme or language are therefore not
    // overwritten.
    QString m_variant;
    // Names whose secrets were put in the keychain; cleanupTestCase removes these, so a name added
    // there belongs here too.
    QStringList m_names;

    void save(const QString& view, const QImage& image, bool dark) {
        QVERIFY(!image.isNull());
        QVERIFY(image.save(QStringLiteral(RENDERS_DIR "/%1-%2.png").arg(view, m_variant)));
        // The limits leave a gap between them: a mean of 0.5 fails in both themes. This catches a
        // view that kept the colours of the other theme, which a mere check for an image would
        // miss.
        const double light = meanLightness(image);
        QVERIFY2(dark ? light < 0.45 : light > 0.55,
                 qPrintable(view + QLatin1Char(' ') + QString::number(light)));
    }

private slots:
    void initTestCase() {
        QVERIFY(m_data.isValid() && m_home.isValid());
        // The environment is set before the first path or keychain call below, so that the store
        // and the searches start from the temporary folders.
        qputenv("ARKEL_DATA_DIR", QFile::encodeName(m_data.path()));
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qputenv("ARKEL_TEST_OWNER", "yes");
        QVERIFY(useOwnKeychainService("TestVaultViewRenders"));
        GlassLook::shared().setPersist(false);
        QVERIFY(QDir().mkpath(QStringLiteral(RENDERS_DIR)));

        // Four entries vary what the list has to draw: values and a file, with and without a
        // section, Latin and Cyrillic groups, and ages from 0 to 40 days.
        QJsonArray index;
        for (const EnvEntry& e :
             {envEntry("OPENAI_API_KEY", "AI", EnvEntry::Kind::value, 3, QStringLiteral("Сервисы ИИ")),
              envEntry("MESHY_API_KEY", "AI", EnvEntry::Kind::value, 40),
              envEntry("APP_STORE_KEY_P8", "Apple", EnvEntry::Kind::file, 1, QStringLiteral("App Store")),
              envEntry("TELEGRAM_BOT_TOKEN", "бот", EnvEntry::Kind::value, 0)})
            index.append(toJson(e));
        QFile file(EnvStore::indexPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(QJsonDocument(index).toJson()) > 0);
        file.close();
        // Of the four indexed names this one gets a secret, since it is the one the bridge client
        // asks for and the one that is copied.
        QVERIFY(Keychain::setData("sk-test", EnvStore::account(QStringLiteral("OPENAI_API_KEY"))));
        m_names.append(QStringLiteral("OPENAI_API_KEY"));
        const QString projects = m_home.filePath(QStringLiteral("Projects"));
        QVERIFY(QDir().mkpath(projects + QStringLiteral("/tool")));
        QFile script(projects + QStringLiteral("/tool/run.sh"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // This is the single mention of the variable under the home folder, and the usage sheet is
        // later expected to list exactly one file.
        QVERIFY(script.write("curl -H \"$OPENAI_API_KEY\"\n") > 0);
    }

    void cleanupTestCase() {
        removeKeys(m_names);
        (void)Keychain::setData({}, KeychainAccount::passwordVaultKey);
        GlassLook::shared().setTheme(QStringLiteral("system"));
    }

    void renders_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << QStringLiteral("light");
        QTest::newRow("dark") << QStringLiteral("dark");
    }

    void renders() {
        QFETCH(QString, theme);
        const bool dark = theme == QLatin1String("dark");
        GlassLook::shared().setTheme(theme);
        m_variant = theme + (isRussian() ? QStringLiteral("-ru") : QString());
        TestClipboard board;
        // The second argument, a callback, is ignored: the text goes to the test clipboard and
        // nothing is called afterwards. `board` is declared first because this function refers to
        // it.
        const SecretCopy copy = [&board](const QString& text, std::function<void()>) {
            board.setSecret(text);
        };

        {
            EnvBridge bridge(ownerAnswering(true));
            auto* view = new EnvView(copy, bridge);
            const auto window = onAurora(view);
            // The closed picture has to come before the bridge answers, because the request below
            // is what leads to the open state.
            save(QStringLiteral("env-closed"), render(*window, {820, 560}), dark);
            QVERIFY(!view->model().open());

            bridge.start();
            BridgeClient client(Store::dir() + QStringLiteral("/vault.sock"), "GET OPENAI_API_KEY\n");
            QVERIFY(client.reply().startsWith("OK "));
            // Hiding and showing makes the view appear anew after the client has been answered,
            // and its model is then open.
            window->hide();
            window->show();
            QVERIFY(view->model().open());
            QVERIFY(
                waitFor(view->model().copy(*view->model().entry(QStringLiteral("OPENAI_API_KEY"))), 10'000));
            // The copy leaves a message in the model, so the open picture shows that message as
            // well.
            QVERIFY(view->model().message());
            save(QStringLiteral("env-open"), render(*window, {820, 560}), dark);
            bridge.close();
        }

        {
            EnvEntry shown =
                envEntry("OPENAI_API_KEY", "AI", EnvEntry::Kind::value, 3, QStringLiteral("Сервисы ИИ"));
            shown.source = m_home.filePath(QStringLiteral("Projects/tool/.env"));
            EnvUsageSheet sheet(shown);
            sheet.show();
            // The file search runs in the background and files() has no value until it ends.
            // Drawing earlier would capture the sheet without its result.
            QTRY_VERIFY_WITH_TIMEOUT(sheet.model().files().has_value(), 60'000);
            QCOMPARE(sheet.model().files()->size(), 1);
            save(QStringLiteral("env-usage"), render(sheet, sheet.size()), dark);
        }

        // One file per theme, for example passwords-dark.seal, so the dark row does not meet the
        // five logins of the light row.
        const QString file = m_data.filePath(QStringLiteral("passwords-%1.seal").arg(theme));
        PasswordVault vault(file);
        vault.load();
        // Returns the new login's id, or a null id when the vault refuses it. "sunshine" is given
        // to two logins on purpose and other passwords are short or repetitive, so the view has
        // advice to show.
        const auto add = [&](const char* title, const char* domain, const char* user, const QString& password,
                             qint64 uses) {
            Login l = Login::make();
            l.title = QString::fromUtf8(title);
            l.domain = QString::fromLatin1(domain);
            l.username = QString::fromLatin1(user);
            l.password = password;
            l.uses = uses;
            return vault.upsert(l) ? l.id : QUuid();
        };
        const QUuid mail =
            add("Почта", "mail.example.com", "anna@example.com", QStringLiteral("sunshine"), 4);
        add("Банк", "bank.example.ru", "anna", QStringLiteral("Vq7#kL9!mZ2$pW4&xR8*"), 2);
        add("GitHub", "github.com", "anna-dev", QStringLiteral("sunshine"), 0);
        add("Магазин", "shop.example.com", "", QStringLiteral("qwerty123"), 0);
        add("Облако", "cloud.example.com", "anna@example.com", QStringLiteral("Ab3$Ab3$XyZ9!"), 1);
        {
            auto* host = new PasswordsView(vault, copy, board);
            const auto window = onAurora(host);
            host->model().select(mail);
            host->model().setNote(copiedNote(QStringLiteral("Логин")));
            save(QStringLiteral("passwords"), render(*window, {960, 680}), dark);
            QVERIFY(host->findChild<QWidget*>(QStringLiteral("advice"))->isVisible());
            QVERIFY(host->findChild<LoginDetail*>(QStringLiteral("detail")));
        }

        {
            // Overwrites the sealed file with text that is no sealed vault. `fresh` reads the same
            // path, while the earlier `vault` object stays alive for the editor below.
            QFile broken(file);
            QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(broken.write("{}") > 0);
            broken.close();
            PasswordVault fresh(file);
            auto* host = new PasswordsView(fresh, copy, board);
            const auto window = onAurora(host);
            save(QStringLiteral("passwords-damaged"), render(*window, {960, 560}), dark);
            QVERIFY(host->findChild<QWidget*>(QStringLiteral("damaged"))->isVisible());
        }

        {
            GeneratorSheet sheet({}, copy);
            save(QStringLiteral("generator"), render(sheet, sheet.sizeHint()), dark);
        }

        {
            // This login is never put in the vault; the editor judges the password "qwerty" as it
            // opens and shows its weak label.
            Login l = Login::make();
            l.title = QStringLiteral("Почта");
            l.domain = QStringLiteral("mail.example.com");
            l.password = QStringLiteral("qwerty");
            LoginEditor editor(l, {}, vault);
            save(QStringLiteral("editor"), render(editor, editor.sizeHint()), dark);
            QVERIFY(editor.findChild<InkLabel*>(QStringLiteral("weak"))->isVisible());
        }
        (void)Keychain::setData({}, KeychainAccount::passwordVaultKey);
    }

    // A 64-character password at the window's first size, in the tab as the window shows it: revealed
    // in the login's detail, and made by the generator without symbols, where nothing breaks between
    // words. Each shows whole.
    void longPasswordsShowWhole() {
        for (const QString& theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
            GlassLook::shared().setTheme(theme);
            m_variant = theme + (isRussian() ? QStringLiteral("-ru") : QString());
            // Setup done, unlocked and on the passwords tab: these are set before MainWindow is
            // built, so that it comes up with the passwords view on show.
            Settings settings = Engine::shared().settings();
            settings.setupDone = true;
            Engine::shared().setSettings(settings);
            Nav::shared().setLocked(false);
            Nav::shared().setTab(Tab::passwords);

            // The shared vault is used here, not a local one, because the main window builds its
            // own view and that view has to find the login.
            PasswordVault& vault = PasswordVault::shared();
            vault.load();
            Login login = Login::make();
            login.title = QStringLiteral("Банк");
            login.domain = QStringLiteral("bank.example.ru");
            login.username = QStringLiteral("anna");
            // Three times the same 20 characters plus 4 more: 3 * 20 + 4 = 64.
            login.password =
                QStringLiteral("Vq7#kL9!mZ2$pW4&xR8*Vq7#kL9!mZ2$pW4&xR8*Vq7#kL9!mZ2$pW4&xR8*Ab3$");
            QCOMPARE(login.password.size(), 64);
            QVERIFY(vault.upsert(login));

            MainWindow window;
            window.resize(MainWindow::kSize);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            auto* view = window.findChild<PasswordsView*>();
            QVERIFY(view);
            view->model().select(login.id);
            auto* detail = view->findChild<LoginDetail*>(QStringLiteral("detail"));
            QVERIFY(detail);
            QTest::mouseClick(detail->findChild<QPushButton*>(QStringLiteral("reveal")), Qt::LeftButton);
            // Lets the revealed text take its new layout before positions are measured.
            QCoreApplication::processEvents();
            const auto* shown = detail->findChild<WrapText*>(QStringLiteral("password"));
            QCOMPARE(shown->text(), login.password);
            QVERIFY(showsWhole(*shown));
            QVERIFY(wholeOnShow(*detail->findChild<QPushButton*>(QStringLiteral("copyPassword"))));
            save(QStringLiteral("passwords-long"), window.grab().toImage(), theme == QLatin1String("dark"));

            QTest::mouseClick(view->findChild<QPushButton*>(QStringLiteral("openGenerator")), Qt::LeftButton);
            auto* sheet = view->findChild<GeneratorSheet*>(QStringLiteral("generator"));
            QVERIFY(sheet);
            QVERIFY(QTest::qWaitForWindowExposed(sheet));
            sheet->findChild<QCheckBox*>(QStringLiteral("symbols"))->setChecked(false);
            auto* more = sheet->findChild<QPushButton*>(QStringLiteral("more"));
            // Clicks until the button disables itself at the upper length limit, which the check
            // below expects to be 64.
            while (more->isEnabled())
                QTest::mouseClick(more, Qt::LeftButton);
            QCoreApplication::processEvents();
            const auto* value = sheet->findChild<WrapText*>(QStringLiteral("value"));
            QCOMPARE(value->text().size(), 64);
            QCOMPARE(value->text(), sheet->model().value());
            QVERIFY(!sheet->model().options().symbols);
            qWarning() << "DBG" << value->viewport()->geometry() << value->viewport()->visibleRegion()
                       << sheet->size() << value->heightForWidth(value->width());
            save(QStringLiteral("generator-long"), sheet->grab().toImage(), theme == QLatin1String("dark"));
            QVERIFY(showsWhole(*value));
            QVERIFY(wholeOnShow(*sheet->findChild<QPushButton*>(QStringLiteral("copy"))));
            save(QStringLiteral("generator-long"), sheet->grab().toImage(), theme == QLatin1String("dark"));
            // Closes the sheet and takes the login out again, so the second theme starts with
            // neither of them.
            sheet->reject();
            QVERIFY(vault.remove(login.id));
        }
        (void)Keychain::setData({}, KeychainAccount::passwordVaultKey);
    }
};

// These are widgets, so the test needs the full QApplication that this macro creates.
QTEST_MAIN(TestVaultViewRenders)
#include "TestVaultViewRenders.moc"
