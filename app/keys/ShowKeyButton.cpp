#include "app/keys/ShowKeyButton.h"

#include "app/common/L10n.h"
#include "app/keys/KeyFileModel.h"
#include "app/keys/PhraseView.h"
#include "app/ui/ViewParts.h"

#include <QDialog>
#include <QPushButton>
#include <QVBoxLayout>

ShowKeyButton::ShowKeyButton(QWidget* parent)
    : QPushButton(localized(QStringLiteral("Показать ключ восстановления")), parent)
    , m_model(new ShowKeyModel(this)) {
    // Each press asks the owner again; the button stays usable while a check waits.
    connect(this, &QPushButton::clicked, this, [this] { (void)m_model->press(); });
    connect(m_model, &ShowKeyModel::changed, this, &ShowKeyButton::refresh);
}

ShowKeyButton::~ShowKeyButton() = default;

void ShowKeyButton::refresh() {
    const std::optional<QString>& phrase = m_model->phrase();
    if (!phrase) {
        if (m_sheet) m_sheet->close();
        return;
    }
    // A second press confirmed while the sheet is open finds the phrase already shown.
    if (m_sheet) return;
    auto* sheet = new QDialog(this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowTitle(localized(QStringLiteral("Ключ восстановления")));
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    column->addWidget(ViewText::title(localized(QStringLiteral("Ключ восстановления")), 17), 0,
                      Qt::AlignHCenter);
    column->addWidget(new PhraseView(*phrase, sheet), 0, Qt::AlignHCenter);
    auto* close = new QPushButton(localized(QStringLiteral("Закрыть")));
    close->setDefault(true);
    column->addWidget(close, 0, Qt::AlignHCenter);
    connect(close, &QPushButton::clicked, sheet, &QDialog::accept);
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        // However the sheet closes, the phrase goes with it.
        if (m_sheet == sheet) {
            m_sheet = nullptr;
            m_model->close();
        }
    });
    m_sheet = sheet;
    sheet->open();
}
