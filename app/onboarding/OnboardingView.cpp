/*
 * Builds the first-run window once, with its three screens stacked in one column, and shows one of
 * them at a time. Clicks and edits go to the model, whose changed() leads to refresh(), and that
 * rewrites the widgets from the model's state. The view itself keeps only what the model does not
 * know: the phrase on display, the open question, whether a key file is chosen, and whether the
 * end was announced. The phrase and key file widgets come from replaceable factories shared by all
 * instances, with plain built-in ones when none is set.
 */
#include "app/onboarding/OnboardingView.h"

#include "app/backup/Engine.h"
#include "app/common/L10n.h"
#include "app/keys/OpenKeyFileView.h"
#include "app/onboarding/OnboardingModel.h"
#include "app/ui/ViewParts.h"
#include "kit/glass/AccentButton.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using ViewParts::Ink;
using ViewParts::TextStyle;

namespace {

// A static inside a function is created at first use, so a factory can be set from another file's
// start-up code whatever the order of initialization. The reference lets the setter assign to the
// same object that phraseView() reads.
OnboardingView::PhraseViewFactory& phraseFactory() {
    static OnboardingView::PhraseViewFactory factory;
    return factory;
}
OnboardingView::KeyFileViewFactory& keyFileFactory() {
    static OnboardingView::KeyFileViewFactory factory;
    return factory;
}

// Stand-in for the key files' phrase view until it joins the window: the words, four to a line.
QWidget* builtInPhraseView(const QString& phrase) {
    const QStringList words = phrase.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList lines;
    // mid() stops at the end of the list, so a last line may be short: 24 words give six full
    // lines, ten give lines of 4, 4 and 2.
    for (qsizetype i = 0; i < words.size(); i += 4)
        lines.append(words.mid(i, 4).join(QStringLiteral("  ")));
    auto* text = new InkLabel(lines.join(QLatin1Char('\n')), TextStyle::captionMono);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setAlignment(Qt::AlignCenter);
    return text;
}

// Stand-in for the key files' opener until it joins the window.
QWidget* builtInKeyFileView(const std::function<void(const QString&)>&) {
    auto* button = new QPushButton(localized(QStringLiteral("Открыть файл ключа…")));
    button->setEnabled(false);
    return button;
}

QWidget* phraseView(const QString& phrase) {
    // A std::function that was never set tests false, and the built-in view takes over.
    if (const auto& factory = phraseFactory()) return factory(phrase);
    return builtInPhraseView(phrase);
}

QWidget* keyFileView(std::function<void(const QString&)> done) {
    // The callback is moved only on the path that returns at once, so the fallback below still has
    // it whole.
    if (const auto& factory = keyFileFactory()) return factory(std::move(done));
    return builtInKeyFileView(done);
}

// The layout belongs to the screen, and widgets added to it become the screen's children, which is
// why the builders create them without a parent.
QVBoxLayout* stack(QWidget* screen) {
    auto* layout = new QVBoxLayout(screen);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    layout->setAlignment(Qt::AlignHCenter);
    return layout;
}

InkLabel* paragraph(const QString& text, int maxWidth, Ink ink) {
    auto* label = new InkLabel(text, TextStyle::body, ink);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    // A centred stack sizes its rows by their hints alone: the wrapped text gets its width and the
    // height that width needs.
    label->setFixedWidth(maxWidth);
    label->setMinimumHeight(label->heightForWidth(maxWidth));
    return label;
}

} // namespace

// Looked up each time a phrase appears, so a factory set later serves the next phrase shown.
void OnboardingView::setPhraseViewFactory(PhraseViewFactory factory) {
    phraseFactory() = std::move(factory);
}

// Must be set before a view is constructed: the key file widget is built once, in the constructor,
// and is not replaced afterwards.
void OnboardingView::setKeyFileViewFactory(KeyFileViewFactory factory) {
    keyFileFactory() = std::move(factory);
}

OnboardingView::OnboardingView(QWidget* parent)
    : QWidget(parent)
    , m_model(new OnboardingModel(this)) {
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(40, 40, 40, 40);
    frame->setSpacing(18);
    frame->addStretch(1);
    frame->addWidget(new SymbolLabel(QStringLiteral("lock.shield"), 54, Ink::accent), 0, Qt::AlignHCenter);
    frame->addWidget(new InkLabel(localized(QStringLiteral("Аркел")), TextStyle::largeTitle), 0,
                     Qt::AlignHCenter);
    // All three are built up front, because refresh() touches widgets of each of them whichever
    // one is visible.
    m_start = startScreen();
    m_phrase = phraseScreen();
    m_existing = existingScreen();
    // The screens were made without a parent. Adding them here makes them children of this view
    // before refresh() shows one; a parentless widget would open as a window of its own.
    for (QWidget* screen : {m_start, m_phrase, m_existing})
        frame->addWidget(screen, 0, Qt::AlignHCenter);
    frame->addStretch(1);

    connect(m_model, &OnboardingModel::changed, this, &OnboardingView::refresh);
    // The model emits nothing on construction, so this first call hides the two other screens and
    // the empty error labels.
    refresh();
}

QWidget* OnboardingView::startScreen() {
    auto* screen = new QWidget;
    QVBoxLayout* layout = stack(screen);
    layout->addWidget(paragraph(localized(QStringLiteral("Это приложение хранит зашифрованные копии. Пароль "
                                                         "хранится только в Связке ключей этого Мака.")),
                                480, Ink::secondary),
                      0, Qt::AlignHCenter);
    // Defaults after a settings file that could not be read would look like a first run: said here,
    // before finishing writes over the file.
    if (const std::optional<Store::Damage>& damage = Engine::shared().settingsDamage()) {
        // With a copy saved the message names the copy, otherwise the file that could not be read.
        const QString text =
            damage->copy
                ? localized(QStringLiteral("Настройки не удалось прочитать, их копия сохранена: %1"))
                      .arg(*damage->copy)
                : localized(QStringLiteral("Настройки %1 не удалось прочитать, копию сохранить не удалось"))
                      .arg(damage->file);
        InkLabel* damaged = paragraph(text, 480, Ink::red);
        damaged->setObjectName(QStringLiteral("settingsDamage"));
        // The message holds a file path, and plain text keeps characters such as "<" in it from
        // being taken for markup.
        damaged->setTextFormat(Qt::PlainText);
        damaged->setTextStyle(TextStyle::caption);
        damaged->setSelectable();
        // paragraph() measured the height in the body style, so it is measured again now that the
        // caption style is set.
        damaged->setMinimumHeight(damaged->heightForWidth(480));
        layout->addWidget(damaged, 0, Qt::AlignHCenter);
    }
    auto* begin = new AccentButton(localized(QStringLiteral("Начать")));
    begin->setObjectName(QStringLiteral("start"));
    begin->setMinimumHeight(34);
    // The click may lead either to a new phrase or to the replace question, depending on whether a
    // password is stored.
    connect(begin, &QPushButton::clicked, m_model, &OnboardingModel::start);
    layout->addWidget(begin, 0, Qt::AlignHCenter);
    m_startError = new InkLabel(QString(), TextStyle::caption, Ink::red);
    layout->addWidget(m_startError, 0, Qt::AlignHCenter);
    QPushButton* connectExisting = linkButton(localized(QStringLiteral("Подключить существующие копии")));
    connectExisting->setObjectName(QStringLiteral("connectExisting"));
    connect(connectExisting, &QPushButton::clicked, m_model, &OnboardingModel::showExisting);
    layout->addWidget(connectExisting, 0, Qt::AlignHCenter);
    return screen;
}

QWidget* OnboardingView::phraseScreen() {
    auto* screen = new QWidget;
    QVBoxLayout* layout = stack(screen);
    auto* heading = new InkLabel(localized(QStringLiteral("Ключ восстановления")), TextStyle::title2);
    heading->setBold(true);
    layout->addWidget(heading, 0, Qt::AlignHCenter);
    layout->addWidget(
        paragraph(localized(QStringLiteral(
                      "Запишите эти 24 слова на бумагу или в менеджер паролей. Они показываются "
                      "один раз. Без них и без пароля в Связке ключей копии не откроет никто.")),
                  520, Ink::primary),
        0, Qt::AlignHCenter);
    // Left empty here, since no phrase exists when the screens are built; refresh() fills and
    // empties it.
    m_phraseSlot = new QVBoxLayout;
    m_phraseSlot->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_phraseSlot);
    layout->addWidget(
        new InkLabel(localized(QStringLiteral("Потом ключ можно посмотреть в «Безопасность» по Touch ID.")),
                     TextStyle::caption, Ink::secondary),
        0, Qt::AlignHCenter);
    auto* wrote = new AccentButton(localized(QStringLiteral("Я записал")));
    wrote->setObjectName(QStringLiteral("wrote"));
    wrote->setMinimumHeight(34);
    // finish() also drops the phrase from the model, and the refresh that follows takes the words
    // off the screen.
    connect(wrote, &QPushButton::clicked, m_model, &OnboardingModel::finish);
    layout->addWidget(wrote, 0, Qt::AlignHCenter);
    return screen;
}

QWidget* OnboardingView::existingScreen() {
    auto* screen = new QWidget;
    QVBoxLayout* layout = stack(screen);
    layout->addWidget(
        new InkLabel(localized(QStringLiteral("Введите пароль или 24 слова")), TextStyle::headline), 0,
        Qt::AlignHCenter);
    m_typed = new QLineEdit;
    m_typed->setObjectName(QStringLiteral("typed"));
    m_typed->setEchoMode(QLineEdit::Password);
    m_typed->setFixedWidth(460);
    // textEdited fires for the person's edits only, not for setText(), so the text refresh()
    // writes into the field does not come back to the model as typing.
    connect(m_typed, &QLineEdit::textEdited, m_model, &OnboardingModel::setTyped);
    layout->addWidget(m_typed, 0, Qt::AlignHCenter);

    auto* row = new QHBoxLayout;
    auto* cancel = new QPushButton(localized(QStringLiteral("Отмена")));
    connect(cancel, &QPushButton::clicked, m_model, &OnboardingModel::cancelExisting);
    row->addWidget(cancel);
    m_done = new AccentButton(localized(QStringLiteral("Готово")));
    m_done->setObjectName(QStringLiteral("done"));
    connect(m_done, &QPushButton::clicked, m_model, &OnboardingModel::submitTyped);
    row->addWidget(m_done);
    layout->addLayout(row);
    layout->setAlignment(row, Qt::AlignHCenter);

    m_existingError = new InkLabel(QString(), TextStyle::caption, Ink::red);
    layout->addWidget(m_existingError, 0, Qt::AlignHCenter);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedWidth(300);
    layout->addWidget(divider, 0, Qt::AlignHCenter);
    // The opener keeps this callback for an unknown time. The QPointer turns null when the model
    // is destroyed, and a late call then does nothing.
    QWidget* keyFile = keyFileView([model = QPointer(m_model)](const QString& text) {
        if (model) model->keyFileOpened(text);
    });
    // With a key file chosen its own "Готово" opens it; the typed entry's shows again once typed into.
    if (auto* opener = qobject_cast<OpenKeyFileView*>(keyFile))
        connect(opener, &OpenKeyFileView::chosenChanged, this, [this](bool chosen) {
            // This flag lives in the view, so no changed() follows from it and the refresh has to
            // be called by hand.
            m_keyFileChosen = chosen;
            refresh();
        });
    layout->addWidget(keyFile, 0, Qt::AlignHCenter);
    return screen;
}

// Safe to repeat: each call derives the widgets from the current state, and the phrase view, the
// question and the final signal are guarded so that they are not made or sent twice.
void OnboardingView::refresh() {
    const OnboardingModel::Screen screen = m_model->screen();
    m_start->setVisible(screen == OnboardingModel::Screen::start);
    m_phrase->setVisible(screen == OnboardingModel::Screen::phrase);
    m_existing->setVisible(screen == OnboardingModel::Screen::existing);

    // One error serves both screens. Both labels get the text, and it is seen on whichever screen
    // is visible.
    const QString error = m_model->saveError().value_or(QString());
    m_startError->setText(error);
    m_startError->setVisible(!error.isEmpty());
    m_existingError->setText(error);
    m_existingError->setVisible(!error.isEmpty());

    // Written only when it differs, because setText() moves the cursor to the end and would
    // disturb typing in the middle. The difference arises when submitTyped() clears the model's
    // text, and the field is emptied here.
    if (m_typed->text() != m_model->typed()) m_typed->setText(m_model->typed());
    m_done->setEnabled(m_model->canSubmit());
    // With no file chosen the button is shown. With one chosen it is hidden while the field is
    // empty, and typing "abc" brings it back, still disabled because three characters are too few.
    m_done->setVisible(!m_keyFileChosen || !m_model->typed().isEmpty());

    const QString phrase = m_model->phrase().value_or(QString());
    // Comparing with the phrase on display keeps the view from being rebuilt at every unrelated
    // change. An absent phrase counts as empty, so its removal is noticed here too.
    if (phrase != m_shownPhrase) {
        // The words leave the screen with the phrase.
        delete m_phraseView;
        m_phraseView = nullptr;
        m_shownPhrase = phrase;
        if (!phrase.isEmpty()) {
            m_phraseView = phraseView(phrase);
            m_phraseSlot->addWidget(m_phraseView, 0, Qt::AlignHCenter);
        }
    }

    // An open question is not asked again, however often the model changes meanwhile.
    if (m_model->askReplace() && !m_question) askReplace();
    // An answer lowers the model's flag, and a box that is still up is closed here.
    if (!m_model->askReplace() && m_question) m_question->close();
    // The model stays finished for good, so the view remembers that it has told its listeners and
    // emits the signal once.
    if (m_model->finished() && !m_announced) {
        m_announced = true;
        emit finished();
    }
}

void OnboardingView::askReplace() {
    m_question = new QMessageBox(this);
    // The box is shown without blocking and outlives this function, so it deletes itself when
    // closed.
    m_question->setAttribute(Qt::WA_DeleteOnClose);
    m_question->setIcon(QMessageBox::Question);
    m_question->setWindowTitle(localized(QStringLiteral("Аркел")));
    m_question->setText(localized(QStringLiteral("На этом Маке уже есть пароль копий")));
    m_question->setInformativeText(
        localized(QStringLiteral("Если создать новый, старые копии откроются только старыми 24 словами.")));
    QPushButton* use =
        m_question->addButton(localized(QStringLiteral("Использовать его")), QMessageBox::AcceptRole);
    use->setObjectName(QStringLiteral("use"));
    QPushButton* create = m_question->addButton(
        localized(QStringLiteral("Создать новый — старые копии этим паролем не откроются")),
        QMessageBox::DestructiveRole);
    create->setObjectName(QStringLiteral("create"));
    m_question->addButton(localized(QStringLiteral("Отмена")), QMessageBox::RejectRole);
    // Enter picks the answer that keeps the stored password and with it access to the old copies.
    m_question->setDefaultButton(use);
    connect(m_question, &QMessageBox::buttonClicked, this, [this, use, create](QAbstractButton* button) {
        // Keeping the password needs no storing, so setup finishes at once. The cancel button
        // matches neither branch and ends through the finished handler below.
        if (button == use)
            m_model->finish();
        else if (button == create)
            m_model->create();
    });
    // Any way out of the question (an answer, Escape, closing it) ends it.
    connect(m_question, &QDialog::finished, this, [this] {
        // Cleared before the model is told: dismissReplace() can emit changed(), and refresh()
        // would otherwise find the box still set and close it again.
        m_question = nullptr;
        m_model->dismissReplace();
    });
    m_question->setWindowModality(Qt::WindowModal);
    // open() returns at once, unlike exec(), so the answer arrives through the connections made
    // above and they must be in place first.
    m_question->open();
}
