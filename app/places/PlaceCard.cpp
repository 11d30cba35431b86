/*
 * Builds the card of one backup place and keeps it in step with its model. The constructor picks
 * one section by the place's kind, and the section builders store pointers to the widgets they
 * make, so pointers that belong to other kinds stay null. Input goes from the widgets straight to
 * PlaceCardModel. The way back is refresh, run by signals of the model and the shared Engine and
 * by a minute timer, which writes the model's state into the widgets that exist.
 */
#include "app/places/PlaceCard.h"

#include "app/backup/Engine.h"
#include "app/common/L10n.h"
#include "app/ui/ViewParts.h"
#include "kit/glass/GlassBackground.h"
#include "platform/FileDialogs.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

using ViewParts::Ink;
using ViewParts::TextStyle;
using Field = PlaceCardModel::Field;

namespace {

// With an owner the layout is installed on that widget at once. Without one it has no parent until
// the caller passes it to addLayout, which takes it over along with the widgets inside.
QHBoxLayout* row(QWidget* owner = nullptr) {
    auto* layout = owner ? new QHBoxLayout(owner) : new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    return layout;
}

// Made through row, so its layout is certain to be the QHBoxLayout that rowOf casts to.
QWidget* rowWidget() {
    auto* w = new QWidget;
    row(w);
    return w;
}

// The cast is unchecked. Pass a widget whose layout came from row; one with a QVBoxLayout would be
// undefined behaviour, and one with no layout gives null.
QHBoxLayout* rowOf(QWidget* w) {
    return static_cast<QHBoxLayout*>(w->layout());
}

} // namespace

// The model is a child of the card, so Qt deletes it with the card and the raw m_model pointer
// needs no cleanup.
PlaceCard::PlaceCard(const QUuid& placeId, QWidget* parent)
    : QWidget(parent)
    , m_model(new PlaceCardModel(placeId, this)) {
    // When the model finds no place, a default Place supplies the kind, so the card can still be
    // built. The kind is read once here: a later change of kind wouldn't swap the section.
    const PlaceKind kind = m_model->place().value_or(Place()).kind;

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    column->addWidget(header(kind));
    // There is no default branch, so a compiler that warns about unhandled enum values can point
    // here when a section is added.
    switch (PlaceCardModel::section(kind)) {
    case PlaceCardModel::Section::keys:
        column->addWidget(keysSection(kind));
        break;
    case PlaceCardModel::Section::folder:
        column->addWidget(folderSection());
        break;
    case PlaceCardModel::Section::drive:
        column->addWidget(driveSection());
        break;
    case PlaceCardModel::Section::sftp:
        column->addWidget(sftpSection());
        break;
    case PlaceCardModel::Section::github:
        column->addWidget(githubSection());
        break;
    }
    m_errorLine = new Badge(QStringLiteral("exclamationmark.triangle.fill"), QString(), Ink::red, 3);
    m_errorLine->setObjectName(QStringLiteral("error"));
    column->addWidget(m_errorLine);
    // The running backup's progress, as the status menu shows it.
    m_progress = new InkLabel(QString(), TextStyle::caption, Ink::accent);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setWordWrap(true);
    column->addWidget(m_progress);
    column->addWidget(actionRow());

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(glassCard(content, 12));

    // Connected after the widgets are built, because refresh uses m_caption, m_enabled,
    // m_errorLine, m_progress and the action row without null checks. The constructor doesn't call
    // refresh itself: it runs through these connections and the minute callback.
    connect(&Engine::shared(), &Engine::settingsChanged, this, &PlaceCard::refresh);
    connect(&Engine::shared(), &Engine::runningChanged, this, &PlaceCard::refresh);
    connect(&Engine::shared(), &Engine::progressChanged, this, &PlaceCard::refresh);
    connect(m_model, &PlaceCardModel::changed, this, &PlaceCard::refresh);
    everyMinute(this, [this] { refresh(); });
    // Called after the connections, so a change the model signals from here already reaches
    // refresh. showEvent calls it again, so it has to bear repeated calls.
    m_model->appear();
}

// Qt sends this on later shows too, not just the first, so the model is told each time the card
// comes back into view.
void PlaceCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_model->appear();
}

// Builds the top row. The caption stays empty until refresh fills it, since its text depends on
// the place's current state and the title only on the kind.
QWidget* PlaceCard::header(PlaceKind kind) {
    QWidget* w = rowWidget();
    QHBoxLayout* layout = rowOf(w);
    auto* symbol = new SymbolLabel(PlaceCardModel::symbol(kind), 22);
    // The fixed-width box keeps the titles of different cards aligned, whatever the width of their
    // symbols.
    auto* symbolBox = new QWidget;
    symbolBox->setFixedWidth(30);
    auto* symbolRow = row(symbolBox);
    symbolRow->addWidget(symbol, 0, Qt::AlignCenter);
    layout->addWidget(symbolBox);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new InkLabel(title(kind), TextStyle::headline));
    m_caption = new InkLabel(QString(), TextStyle::caption, Ink::secondary);
    m_caption->setObjectName(QStringLiteral("caption"));
    texts->addWidget(m_caption);
    layout->addLayout(texts);
    layout->addStretch(1);
    m_enabled = new QCheckBox;
    m_enabled->setObjectName(QStringLiteral("enabled"));
    m_enabled->setAccessibleName(localized(QStringLiteral("Включено")));
    m_enabled->setToolTip(localized(QStringLiteral("Включено")));
    // toggled also fires when code changes the box, not just on a click. That is why refresh
    // blocks the signals of m_enabled while it sets the state.
    connect(m_enabled, &QCheckBox::toggled, m_model, &PlaceCardModel::setEnabled);
    layout->addWidget(m_enabled);
    return w;
}

// Registers the text box in m_fields under its field, which is how refresh finds it again. Use a
// field once per card: a second insert under the same key replaces the first, and that box would
// no longer be refreshed.
QWidget* PlaceCard::labelled(const QString& label, Field field, const QString& placeholder) {
    auto* w = new QWidget;
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    column->addWidget(new InkLabel(label, TextStyle::caption, Ink::secondary));
    auto* edit = new QLineEdit;
    edit->setPlaceholderText(placeholder);
    // textEdited fires for typing but not for setText, so the values refresh writes don't come
    // back to the model as edits.
    connect(edit, &QLineEdit::textEdited, m_model,
            [this, field](const QString& text) { m_model->setField(field, text); });
    m_fields.insert(field, edit);
    column->addWidget(edit);
    return w;
}

// Stores the box in m_secret, which holds just one, so a section may call this once. The caller
// sets the object name.
QLineEdit* PlaceCard::secretField(const QString& placeholder) {
    auto* edit = new QLineEdit;
    edit->setEchoMode(QLineEdit::Password);
    edit->setPlaceholderText(placeholder);
    connect(edit, &QLineEdit::textEdited, m_model, &PlaceCardModel::setSecret);
    m_secret = edit;
    return edit;
}

// Puts both rows side by side with equal stretch and records them in m_entryRows and m_storedRows.
// refresh then shows one and hides the other; a layout gives hidden widgets no room, so the
// visible one takes the full width.
QWidget* PlaceCard::credentialRow(QWidget* entry, const QString& storedText, const QString& removeText) {
    auto* w = new QWidget;
    QHBoxLayout* layout = row(w);
    layout->addWidget(entry, 1);
    QWidget* stored = rowWidget();
    rowOf(stored)->addWidget(new Badge(QStringLiteral("key.fill"), storedText, Ink::green));
    QPushButton* remove = linkButton(removeText);
    remove->setObjectName(QStringLiteral("removeKey"));
    connect(remove, &QPushButton::clicked, m_model, &PlaceCardModel::removeKey);
    rowOf(stored)->addWidget(remove);
    rowOf(stored)->addStretch(1);
    layout->addWidget(stored, 1);
    m_entryRows.append(entry);
    m_storedRows.append(stored);
    return w;
}

// Shared by the kinds that sign in with a key id and a secret. The kind changes the labels and
// placeholders and decides on two extras: a region box for s3 and the lock rows for r2.
QWidget* PlaceCard::keysSection(PlaceKind kind) {
    auto* w = new QWidget;
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(labelled(PlaceCardModel::endpointLabel(kind), Field::endpoint,
                               PlaceCardModel::endpointPlaceholder(kind)));
    auto* bucketRow = row();
    bucketRow->addWidget(labelled(localized(QStringLiteral("Бакет")), Field::bucket));
    bucketRow->addWidget(labelled(localized(QStringLiteral("Папка в бакете")), Field::prefix));
    // For other kinds m_fields gets no region entry, so the loop in refresh has nothing to skip or
    // test.
    if (kind == PlaceKind::s3)
        bucketRow->addWidget(
            labelled(localized(QStringLiteral("Регион")), Field::region, QStringLiteral("us-east-1")));
    column->addLayout(bucketRow);

    QWidget* entry = rowWidget();
    // Created in this section alone. refresh takes a non-null m_keyId as the sign that saving
    // needs a key pair and not just a secret.
    m_keyId = new QLineEdit;
    m_keyId->setObjectName(QStringLiteral("keyId"));
    m_keyId->setPlaceholderText(PlaceCardModel::keyIdPlaceholder(kind));
    connect(m_keyId, &QLineEdit::textEdited, m_model, &PlaceCardModel::setKeyId);
    rowOf(entry)->addWidget(m_keyId, 1);
    QLineEdit* secret = secretField(PlaceCardModel::secretPlaceholder(kind));
    secret->setObjectName(QStringLiteral("secret"));
    rowOf(entry)->addWidget(secret, 1);
    m_save = new QPushButton(localized(QStringLiteral("Сохранить")));
    m_save->setObjectName(QStringLiteral("save"));
    connect(m_save, &QPushButton::clicked, m_model, &PlaceCardModel::saveKeys);
    rowOf(entry)->addWidget(m_save);
    column->addWidget(credentialRow(entry, localized(QStringLiteral("Ключ сохранён в Связке ключей")),
                                    localized(QStringLiteral("Удалить"))));
    if (kind == PlaceKind::r2) column->addWidget(lockRows());
    return w;
}

// Sets m_lockLabel, m_cfToken and m_lock together. refresh tests m_lock alone before it uses
// m_lockLabel as well, so keep the two created as a pair.
QWidget* PlaceCard::lockRows() {
    auto* w = new QWidget;
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    QWidget* lockRow = rowWidget();
    m_lockLabel = new Badge(QStringLiteral("lock.fill"), QString(), Ink::green);
    m_lockLabel->setObjectName(QStringLiteral("lockLabel"));
    rowOf(lockRow)->addWidget(m_lockLabel);
    m_cfToken = new QLineEdit;
    m_cfToken->setObjectName(QStringLiteral("cfToken"));
    m_cfToken->setEchoMode(QLineEdit::Password);
    m_cfToken->setPlaceholderText(localized(QStringLiteral("Токен Cloudflare (R2: Admin) — один раз")));
    connect(m_cfToken, &QLineEdit::textEdited, m_model, &PlaceCardModel::setCfToken);
    rowOf(lockRow)->addWidget(m_cfToken, 1);
    m_lock = new QPushButton;
    m_lock->setObjectName(QStringLiteral("lock"));
    // The return value is dropped on purpose. What the card shows about the lock is read from the
    // model in refresh.
    connect(m_lock, &QPushButton::clicked, m_model, [this] { (void)m_model->lock(); });
    rowOf(lockRow)->addWidget(m_lock);
    column->addWidget(lockRow);
    auto* note = new InkLabel(
        localized(QStringLiteral("Копии в облаке нельзя удалить или перезаписать 7 дней — даже с "
                                 "этого Мака. Защищает от вирусов-шифровальщиков.")),
        TextStyle::caption, Ink::secondary);
    note->setWordWrap(true);
    column->addWidget(note);
    return w;
}

QWidget* PlaceCard::folderSection() {
    QWidget* w = rowWidget();
    // Kept as an InkLabel until the elide mode is set, because m_path is a plain QLabel pointer
    // without setElide. Cutting the middle leaves both the start of the path and the last folder
    // readable.
    auto* path = new InkLabel(QString(), TextStyle::captionMono, Ink::secondary);
    path->setElide(Qt::ElideMiddle);
    m_path = path;
    rowOf(w)->addWidget(m_path, 1);
    auto* choose = new QPushButton(localized(QStringLiteral("Выбрать папку…")));
    choose->setObjectName(QStringLiteral("choose"));
    connect(choose, &QPushButton::clicked, this, [this] {
        // Events can run while the dialog is open, and one of them may destroy the card. The
        // QPointer turns null in that case, so it's tested before m_model is touched. An empty
        // list means no folder was chosen, and the path stays as it was.
        const QPointer<PlaceCard> self(this);
        const QStringList chosen = FileDialogs::chooseFolders(this, {.multiple = false, .canCreate = true});
        if (self && !chosen.isEmpty()) m_model->setPath(chosen.first());
    });
    rowOf(w)->addWidget(choose);
    return w;
}

// Here the entry row is a sign-in button, not a text box. m_secret and m_save stay null, and
// refresh passes over them.
QWidget* PlaceCard::driveSection() {
    auto* w = new QWidget;
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(labelled(localized(QStringLiteral("Папка в облаке")), Field::prefix));
    QWidget* entry = rowWidget();
    m_signIn = new QPushButton;
    m_signIn->setObjectName(QStringLiteral("signIn"));
    connect(m_signIn, &QPushButton::clicked, m_model, [this] { (void)m_model->login(); });
    rowOf(entry)->addWidget(m_signIn);
    rowOf(entry)->addStretch(1);
    column->addWidget(credentialRow(entry, localized(QStringLiteral("Вход выполнен, ключ в Связке ключей")),
                                    localized(QStringLiteral("Выйти"), "sign out")));
    return w;
}

// The server's folder is stored in Field::prefix, the same field the bucket and drive sections use
// for theirs, not through setPath as in folderSection.
QWidget* PlaceCard::sftpSection() {
    auto* w = new QWidget;
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* serverRow = row();
    serverRow->addWidget(
        labelled(localized(QStringLiteral("Сервер")), Field::host, QStringLiteral("nas.local")), 1);
    QWidget* port = labelled(localized(QStringLiteral("Порт")), Field::port, QStringLiteral("22"));
    // Sets the width of the caption and box together. The server field has stretch 1 and takes the
    // rest of the row.
    port->setFixedWidth(110);
    serverRow->addWidget(port);
    column->addLayout(serverRow);
    auto* userRow = row();
    userRow->addWidget(labelled(localized(QStringLiteral("Пользователь")), Field::user));
    userRow->addWidget(
        labelled(localized(QStringLiteral("Папка")), Field::prefix, QStringLiteral("/backup/arkel")));
    column->addLayout(userRow);
    QWidget* entry = rowWidget();
    QLineEdit* secret = secretField(localized(QStringLiteral("Пароль сервера")));
    secret->setObjectName(QStringLiteral("secret"));
    rowOf(entry)->addWidget(secret, 1);
    // m_keyId stays null in this section, so refresh enables this button as soon as the model's
    // secret isn't empty.
    m_save = new QPushButton(localized(QStringLiteral("Сохранить")));
    m_save->setObjectName(QStringLiteral("save"));
    connect(m_save, &QPushButton::clicked, m_model, [this] { (void)m_model->saveServerPassword(); });
    rowOf(entry)->addWidget(m_save);
    column->addWidget(credentialRow(entry, localized(QStringLiteral("Ключ сохранён в Связке ключей")),
                                    localized(QStringLiteral("Удалить"))));
    return w;
}

// Has no labelled fields, so m_fields stays empty; the token is the one value entered here.
QWidget* PlaceCard::githubSection() {
    auto* w = new QWidget;
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* first =
        new InkLabel(localized(QStringLiteral("Закрытые репозитории кода: отправка всех веток в GitHub")),
                     TextStyle::caption);
    first->setWordWrap(true);
    column->addWidget(first);
    auto* second = new InkLabel(
        localized(QStringLiteral("Копирует только закрытые репозитории; открытые пропускает и сообщает.")),
        TextStyle::caption, Ink::secondary);
    second->setWordWrap(true);
    column->addWidget(second);
    QWidget* entry = rowWidget();
    QLineEdit* secret = secretField(localized(QStringLiteral("Токен GitHub")));
    secret->setObjectName(QStringLiteral("secret"));
    rowOf(entry)->addWidget(secret, 1);
    m_save = new QPushButton(localized(QStringLiteral("Сохранить")));
    m_save->setObjectName(QStringLiteral("save"));
    connect(m_save, &QPushButton::clicked, m_model, &PlaceCardModel::saveGitHubToken);
    rowOf(entry)->addWidget(m_save);
    column->addWidget(credentialRow(entry, localized(QStringLiteral("Ключ сохранён в Связке ключей")),
                                    localized(QStringLiteral("Удалить"))));
    return w;
}

// Built for every kind. The test button gets its text from refresh, and m_resultSlot stays an
// empty gap before the remove button until there's a test result to show.
QWidget* PlaceCard::actionRow() {
    QWidget* w = rowWidget();
    QHBoxLayout* layout = rowOf(w);
    m_test = new QPushButton;
    m_test->setObjectName(QStringLiteral("test"));
    connect(m_test, &QPushButton::clicked, m_model, [this] { (void)m_model->test(); });
    layout->addWidget(m_test);
    m_backup = new QPushButton(localized(QStringLiteral("Копия по месту")));
    m_backup->setObjectName(QStringLiteral("backup"));
    connect(m_backup, &QPushButton::clicked, m_model, [this] { (void)m_model->backup(); });
    layout->addWidget(m_backup);
    m_resultSlot = new QVBoxLayout;
    m_resultSlot->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_resultSlot, 1);
    QPushButton* remove = linkButton(localized(QStringLiteral("Удалить")));
    remove->setObjectName(QStringLiteral("remove"));
    // palette() is copied, changed and set back, so the red text applies to this button and not to
    // other link buttons.
    QPalette p = remove->palette();
    p.setColor(QPalette::ButtonText, ViewParts::color(Ink::red, p));
    remove->setPalette(p);
    connect(remove, &QPushButton::clicked, m_model, &PlaceCardModel::remove);
    layout->addWidget(remove);
    return w;
}

// Copies the model's state into the widgets. It can run often, for instance on each progress
// signal, so repeating it must not disturb typing or rebuild anything without need. If the place
// is gone it returns early and leaves the card as it stands.
void PlaceCard::refresh() {
    const std::optional<Place> place = m_model->place();
    if (!place) return;
    m_caption->setText(PlaceCardModel::caption(*place));
    // Read out as what it switches, one card told from another: "Включено: Cloudflare R2".
    m_enabled->setAccessibleName(localized(QStringLiteral("Включено")) + QStringLiteral(": ") +
                                 title(place->kind));
    {
        // Without the blocker setChecked would emit toggled and send the value straight back to
        // setEnabled. The inner braces end the block right after the change, so the person's own
        // clicks still get through.
        const QSignalBlocker block(m_enabled);
        m_enabled->setChecked(place->enabled);
    }
    for (auto it = m_fields.cbegin(); it != m_fields.cend(); ++it) {
        const QString text = PlaceCardModel::fieldText(*place, it.key());
        // The person's own typing already is the value; setting it again would move the cursor.
        if (it.value()->text() != text) it.value()->setText(text);
    }
    // The same guard for the cursor as above. It also lets the model clear a box: if secret() is
    // empty while the box still holds "abc", the texts differ and the box is emptied.
    if (m_keyId && m_keyId->text() != m_model->keyId()) m_keyId->setText(m_model->keyId());
    if (m_secret && m_secret->text() != m_model->secret()) m_secret->setText(m_model->secret());
    if (m_cfToken && m_cfToken->text() != m_model->cfToken()) m_cfToken->setText(m_model->cfToken());
    // Both loops read the same hasKey(), with opposite sense: with a key the stored row shows and
    // the entry row hides, without one the reverse.
    for (QWidget* entry : std::as_const(m_entryRows))
        entry->setVisible(!m_model->hasKey());
    for (QWidget* stored : std::as_const(m_storedRows))
        stored->setVisible(m_model->hasKey());
    if (m_save) {
        const bool keys = m_keyId != nullptr;
        // With a key id box the model decides whether the pair can be saved. Otherwise a non-empty
        // secret is enough: for an SFTP place an empty password keeps the button off.
        m_save->setEnabled(keys ? m_model->canSaveKeys() : !m_model->secret().isEmpty());
    }
    if (m_path) {
        m_path->setText(place->path.isEmpty() ? localized(QStringLiteral("Не настроено")) : place->path);
        m_path->update();
    }
    if (m_signIn) {
        m_signIn->setText(m_model->signInText());
        // Off while a sign-in is under way, so a second click can't start another.
        m_signIn->setEnabled(!m_model->authorizing());
    }
    if (m_lock) {
        const QString lockText = m_model->lockLabel();
        m_lockLabel->setText(lockText);
        m_lockLabel->setVisible(!lockText.isEmpty());
        m_lock->setText(m_model->lockButtonText());
        m_lock->setEnabled(m_model->canLock());
    }
    // Visibility follows whether there is an error, not its text, so a place without one leaves no
    // empty badge in the column.
    const std::optional<QString> error = PlaceCardModel::errorLine(*place);
    m_errorLine->setText(error.value_or(QString()));
    m_errorLine->setVisible(error.has_value());
    const Engine& engine = Engine::shared();
    // The engine is shared, so its progress signal reaches every open card. The text counts as
    // ours if the place id matches and it isn't empty; a card for another place gets false, and
    // its line is cleared and hidden.
    const bool ours = engine.progressPlace() == m_model->placeId() && !engine.progress().isEmpty();
    m_progress->setText(ours ? engine.progress() : QString());
    m_progress->setVisible(ours);
    m_test->setText(m_model->testButtonText());
    m_test->setEnabled(m_model->canTest());
    m_backup->setEnabled(m_model->canBackup());
    // Rebuilds the badge only when the result differs from the one shown. No result before and
    // none now compare equal, so nothing happens; a first result differs from none and gets a
    // badge; the same result on the next refresh keeps it.
    if (m_model->testResult() != m_shownResult) {
        // Deleting a null pointer does nothing, which covers the first result. Deleting a badge
        // also takes it out of m_resultSlot, so the slot holds one at most.
        delete m_result;
        m_result = nullptr;
        m_shownResult = m_model->testResult();
        // When the model's result has been reset the old badge is already gone, and the slot stays
        // empty.
        if (m_shownResult) {
            m_result = new Badge(m_shownResult->ok ? QStringLiteral("checkmark.circle.fill")
                                                   : QStringLiteral("xmark.octagon.fill"),
                                 m_shownResult->text, m_shownResult->ok ? Ink::green : Ink::red, 2);
            m_result->setObjectName(QStringLiteral("result"));
            m_resultSlot->addWidget(m_result);
        }
    }
}
