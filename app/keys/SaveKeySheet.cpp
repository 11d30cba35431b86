/*
 * Collects a password typed twice and the choice to include places, and leaves the checking,
 * sealing and writing to a SaveKeyModel. Edits go to the model as they happen, and refresh()
 * copies its form back into the widgets. A successful save hands the confirmation to the callback
 * and accepts the dialog; a failed or cancelled one keeps it open. Accepting and rejecting both
 * pass through done(), which empties the fields and the model.
 */
#include "app/keys/SaveKeySheet.h"

#include "app/backup/Engine.h"
#include "app/common/L10n.h"
#include "app/keys/PhraseModel.h"
#include "app/ui/ViewParts.h"
#include "kit/glass/AccentButton.h"
#include "platform/FileDialogs.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

SaveKeySheet::SaveKeySheet(const QString& phrase, std::function<void(const QString&)> done, QWidget* parent)
    : QDialog(parent)
    , m_model(std::make_unique<SaveKeyModel>(phrase))
    , m_done(std::move(done)) {
    setWindowTitle(localized(QStringLiteral("Пароль для файла ключа")));
    setFixedWidth(420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    column->addWidget(ViewText::headline(localized(QStringLiteral("Пароль для файла ключа"))));
    column->addWidget(ViewText::secondary(
        localized(
            QStringLiteral("Файл можно хранить в iCloud Drive, Google Диске или на флешке: без пароля он "
                           "бесполезен. Короткий пароль проще подобрать — нужно 12 символов и больше.")),
        true));
    m_p1 = new QLineEdit;
    m_p1->setEchoMode(QLineEdit::Password);
    column->addWidget(m_p1);
    m_p2 = new QLineEdit;
    m_p2->setEchoMode(QLineEdit::Password);
    m_p2->setPlaceholderText(localized(QStringLiteral("Повторите пароль")));
    column->addWidget(m_p2);
    // A check box does not wrap its text: the text is a label beside it that toggles it too.
    m_toggleRow = new QWidget;
    auto* toggleLine = new QHBoxLayout(m_toggleRow);
    toggleLine->setContentsMargins(0, 0, 0, 0);
    m_toggle = new QCheckBox;
    // Must agree with the model's own starting value, also true: the toggled signal is connected
    // further down, so this call does not reach the model.
    m_toggle->setChecked(true);
    toggleLine->addWidget(m_toggle, 0, Qt::AlignTop);
    m_toggleText = new QLabel(
        localized(QStringLiteral("Вместе с местами и ключами облаков — для переноса на новый Мак")));
    m_toggleText->setTextFormat(Qt::PlainText);
    m_toggleText->setWordWrap(true);
    m_toggleText->installEventFilter(this);
    toggleLine->addWidget(m_toggleText, 1);
    column->addWidget(m_toggleRow);
    m_saveHint = ViewText::secondary(QString(), true);
    m_saveHint->setObjectName(QStringLiteral("saveHint"));
    column->addWidget(m_saveHint);
    m_error = ViewText::failure();
    column->addWidget(m_error);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = new QPushButton(localized(QStringLiteral("Отмена")));
    m_save = new AccentButton(localized(QStringLiteral("Сохранить")));
    // Neither button answers Return: a key file is saved only by a click.
    for (QPushButton* button : {cancel, static_cast<QPushButton*>(m_save)}) {
        // Push buttons in a QDialog are auto-default from the start, so Return in a password field
        // would press one of them.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    row->addWidget(cancel);
    row->addWidget(m_save);
    column->addLayout(row);

    connect(m_p1, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_model->setPassword(text);
        refresh();
    });
    // No redraw here, since nothing in the form depends on the repeat.
    connect(m_p2, &QLineEdit::textChanged, this, [this](const QString& text) { m_model->setRepeat(text); });
    connect(m_toggle, &QCheckBox::toggled, this, [this](bool on) {
        m_model->setWithPlaces(on);
        // The placeholder differs between a bundle and a bare phrase, so it has to be redrawn.
        refresh();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &SaveKeySheet::save);
    // Places can come or go while the sheet is open, which shows or hides the toggle row and
    // changes the placeholder.
    connect(&Engine::shared(), &Engine::settingsChanged, this, &SaveKeySheet::refresh);
    refresh();
}

SaveKeySheet::~SaveKeySheet() = default;

void SaveKeySheet::save() {
    // Detects the sheet's deletion during the save dialog's event loop; it has to be checked
    // before refresh() or any member is used.
    const QPointer<SaveKeySheet> self(this);
    const std::optional<QString> confirmation =
        m_model->save([this](const QString& name, const QString& folder) {
            return FileDialogs::saveFile(this, name, folder);
        });
    // Gone with its screen while the save dialog ran: the dialog answered as cancelled.
    if (!self) return;
    // Covers a cancelled dialog as well as a failure; the typed passwords stay for another try.
    if (!confirmation) {
        refresh();
        return;
    }
    // The owner hears of the save first; accept() then closes the sheet through done().
    if (m_done) m_done(*confirmation);
    accept();
}

bool SaveKeySheet::eventFilter(QObject* watched, QEvent* event) {
    // Toggling through the check box emits toggled, so a click on the label takes the same path to
    // the model as one on the box. The event is still passed on afterwards.
    if (watched == m_toggleText && event->type() == QEvent::MouseButtonRelease) m_toggle->toggle();
    return QDialog::eventFilter(watched, event);
}

// Emptying the fields emits textChanged, which already sends empty text to the model and redraws;
// the model is then cleared directly too. The base call comes last, so the fields are blank before
// the dialog closes.
void SaveKeySheet::done(int result) {
    m_p1->clear();
    m_p2->clear();
    m_model->clear();
    QDialog::done(result);
}

// Order matters: the height is measured at the end, at the fixed width of 420, once texts are set
// and rows shown or hidden. Measured earlier, it would miss an error that has just appeared. With
// 11 characters the hint takes up room; at 12 it is hidden and the sheet shrinks.
void SaveKeySheet::refresh() {
    const SaveKeyModel::Form f = m_model->form();
    m_p1->setPlaceholderText(f.placeholder);
    m_toggleRow->setVisible(f.showsToggle);
    m_save->setEnabled(f.saveEnabled);
    m_saveHint->setVisible(f.saveHint.has_value());
    m_saveHint->setText(f.saveHint.value_or(QString()));
    m_error->setVisible(f.error.has_value());
    m_error->setText(f.error.value_or(QString()));
    // Wrapped texts need the height they take at the sheet's width.
    setFixedHeight(heightForWidth(width()));
}
