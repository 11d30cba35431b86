/*
 * Leads from a chosen file through its password to the opened text, with an OpenKeyModel deciding
 * and the widgets following its form. The password row stays hidden until a file is chosen, and
 * each edit goes to the model before refresh() redraws. Return and the button share open(), which
 * hands the text to the callback on success and otherwise leaves the view up with the form's
 * error.
 */
#include "app/keys/OpenKeyFileView.h"

#include "app/common/L10n.h"
#include "app/keys/KeyFileModel.h"
#include "app/ui/ViewParts.h"
#include "platform/FileDialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

OpenKeyFileView::OpenKeyFileView(std::function<void(const QString&)> done, QWidget* parent)
    : QWidget(parent)
    , m_model(std::make_unique<OpenKeyModel>())
    , m_done(std::move(done)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* fileRow = new QHBoxLayout;
    fileRow->addStretch(1);
    auto* choose = new QPushButton(localized(QStringLiteral("Открыть файл ключа…")));
    fileRow->addWidget(choose);
    m_fileName = new QLabel;
    // A file name is shown as it is, never read as markup.
    m_fileName->setTextFormat(Qt::PlainText);
    m_fileName->setFont(ViewParts::font(ViewParts::TextStyle::caption, font()));
    m_fileName->setWordWrap(false);
    fileRow->addWidget(m_fileName);
    fileRow->addStretch(1);
    column->addLayout(fileRow);

    m_passwordRow = new QWidget;
    auto* passRow = new QHBoxLayout(m_passwordRow);
    passRow->setContentsMargins(0, 0, 0, 0);
    passRow->addStretch(1);
    m_pass = new QLineEdit;
    m_pass->setEchoMode(QLineEdit::Password);
    m_pass->setFixedWidth(300);
    m_pass->setPlaceholderText(localized(QStringLiteral("Пароль файла")));
    passRow->addWidget(m_pass);
    m_doneButton = new QPushButton(localized(QStringLiteral("Готово")));
    // Return in the field already calls open(); as a dialog's default button this one would be
    // pressed by the same key and call it twice.
    m_doneButton->setAutoDefault(false);
    passRow->addWidget(m_doneButton);
    passRow->addStretch(1);
    column->addWidget(m_passwordRow);

    m_error = ViewText::failure();
    m_error->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_error);

    connect(choose, &QPushButton::clicked, this, &OpenKeyFileView::chooseFile);
    connect(m_pass, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_model->setPassword(text);
        refresh();
    });
    connect(m_pass, &QLineEdit::returnPressed, this, &OpenKeyFileView::open);
    connect(m_doneButton, &QPushButton::clicked, this, &OpenKeyFileView::open);
    refresh();
}

OpenKeyFileView::~OpenKeyFileView() {
    // Clearing emits textChanged, so the model's password is emptied as well. This works because
    // the members and child widgets still exist while the destructor's body runs.
    m_pass->clear();
}

void OpenKeyFileView::chooseFile() {
    // The dialog runs its own event loop, in which this view can be deleted; no member may be
    // touched until the pointer is checked.
    const QPointer<OpenKeyFileView> self(this);
    const FileChoice choice = FileDialogs::openFile(this);
    if (!self) return;
    // Kept so that the signal reports a change: picking a second file while one is chosen goes
    // from true to true and emits nothing.
    const bool before = m_model->form().chosen;
    m_model->choose(choice);
    refresh();
    // The file's password is what comes next.
    if (m_model->form().chosen) m_pass->setFocus();
    if (m_model->form().chosen != before) emit chosenChanged(m_model->form().chosen);
}

void OpenKeyFileView::open() {
    const std::optional<QString> text = m_model->open();
    if (text) {
        // Empties the field, and through textChanged the model's password, before the caller gets
        // the text. The callback comes last, when the widgets are already redrawn.
        m_pass->clear();
        refresh();
        if (m_done) m_done(*text);
        return;
    }
    refresh();
}

void OpenKeyFileView::refresh() {
    const OpenKeyModel::Form f = m_model->form();
    m_fileName->setVisible(f.chosen);
    m_fileName->setText(f.fileName);
    m_passwordRow->setVisible(f.chosen);
    m_doneButton->setEnabled(f.doneEnabled);
    m_error->setVisible(f.error.has_value());
    m_error->setText(f.error.value_or(QString()));
}
