/*
 * Sends writes, reads and clears straight to the desktop clipboard, and counts changes by
 * listening to its change signal, so copies made by other programs count too. The in-memory double
 * has no such signal, so each call that changes its contents raises the counter itself.
 */
#include "platform/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace {

class SystemClipboard final : public Clipboard {
public:
    SystemClipboard() {
        QClipboard* board = QGuiApplication::clipboard();
        QObject::connect(board, &QClipboard::dataChanged, board, [this] { ++m_count; });
    }

    void setSecret(const QString& text) override {
        auto data = std::make_unique<QMimeData>();
        data->setText(text);
        data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
        // The clipboard takes ownership of the data object, hence the release.
        QGuiApplication::clipboard()->setMimeData(data.release());
    }

    void setText(const QString& text) override { QGuiApplication::clipboard()->setText(text); }

    quint64 changeCount() const override { return m_count; }

    void clear() override { QGuiApplication::clipboard()->clear(); }

    QString text() const override { return QGuiApplication::clipboard()->text(); }

private:
    quint64 m_count = 0;
};

} // namespace

Clipboard& Clipboard::system() {
    // Built on the first call, so the count starts at 0 then and earlier changes are not in it.
    static SystemClipboard board;
    return board;
}

void TestClipboard::setSecret(const QString& text) {
    m_text = text;
    m_concealed = true;
    ++m_count;
}

void TestClipboard::setText(const QString& text) {
    m_text = text;
    m_concealed = false;
    ++m_count;
}

void TestClipboard::clear() {
    m_text.clear();
    m_concealed = false;
    ++m_count;
}

void TestClipboard::copyElsewhere(const QString& text) {
    m_text = text;
    m_concealed = false;
    ++m_count;
}
