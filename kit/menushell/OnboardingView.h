#pragma once

#include "kit/menushell/Onboarding.h"

#include <QList>
#include <QWidget>

#include <functional>

class LMButton;
class QLabel;

// An app's first-launch pages with page dots, a skip button and a next button. Finishing or skipping
// marks the pages as seen in the app's own defaults and runs `onFinish`; the app removes the view.
class LMOnboardingView final : public QWidget {
    Q_OBJECT

public:
    LMOnboardingView(const QString& app, QList<LMOnboardingPage> pages, std::function<void()> onFinish,
                     QWidget* parent = nullptr);

    int index() const { return m_i; }
    LMButton* skipButton() const { return m_skip; }
    LMButton* nextButton() const { return m_next; }

private:
    void finish();
    void next();
    void refresh();

    const QString m_app;
    const QList<LMOnboardingPage> m_pages;
    const std::function<void()> m_onFinish;
    int m_i = 0;

    QWidget* m_page;
    QWidget* m_symbol;
    QLabel* m_title;
    QLabel* m_text;
    QWidget* m_dots;
    LMButton* m_skip;
    LMButton* m_next;
};
