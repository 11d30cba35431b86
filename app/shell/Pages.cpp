#include "app/shell/Pages.h"

#include "app/devices/DevicesView.h"
#include "app/envvault/EnvView.h"
#include "app/keys/KeysView.h"
#include "app/keys/OpenKeyFileView.h"
#include "app/keys/PhraseView.h"
#include "app/keys/ShowKeyButton.h"
#include "app/onboarding/OnboardingView.h"
#include "app/passwords/PasswordsView.h"
#include "app/places/PlacesView.h"
#include "app/places/SourcesView.h"
#include "app/restore/HistoryView.h"
#include "app/restore/RestoreView.h"
#include "app/security/SecurityView.h"
#include "app/settings/SettingsView.h"

#include <QWidget>

#include <cstddef>
#include <iterator>
#include <tuple>
#include <type_traits>

namespace {

template <typename View> QWidget* page(QWidget* parent) {
    return new View(parent);
}

// The table of screens, in tab order: one row per tab. Every screen takes only its parent; it reads the
// engine and the navigation from their shared objects.
using Make = QWidget* (*)(QWidget* parent);
struct Row {
    Tab tab;
    Make make;
};
// The security screen shows the recovery key through the key views' button.
QWidget* securityPage(QWidget* parent) {
    SecurityView::setKeyButtonFactory([] { return new ShowKeyButton; });
    return new SecurityView(parent);
}

constexpr Row rows[] = {
    {Tab::places, page<PlacesView>},
    {Tab::sources, page<SourcesView>},
    {Tab::history, page<HistoryView>},
    {Tab::restore, page<RestoreView>},
    {Tab::passwords, page<PasswordsView>},
    {Tab::keys, page<KeysView>},
    {Tab::env, page<EnvView>},
    {Tab::devices, page<DevicesView>},
    {Tab::security, securityPage},
    {Tab::settings, page<SettingsView>},
};
constexpr bool inTabOrder() {
    for (std::size_t i = 0; i < std::size(rows); ++i)
        if (rows[i].tab != static_cast<Tab>(i)) return false;
    return true;
}
static_assert(std::size(rows) == std::tuple_size_v<std::decay_t<decltype(Tabs::all())>> && inTabOrder());

// Until setup is done: onboarding, showing a new phrase and opening a key file with the key views.
QWidget* onboardingPage(QWidget* parent) {
    OnboardingView::setPhraseViewFactory([](const QString& phrase) { return new PhraseView(phrase); });
    OnboardingView::setKeyFileViewFactory(
        [](std::function<void(const QString& text)> done) { return new OpenKeyFileView(std::move(done)); });
    return new OnboardingView(parent);
}

} // namespace

namespace Pages {

QWidget* make(Tab tab, QWidget* parent) {
    return rows[static_cast<std::size_t>(tab)].make(parent);
}

QWidget* onboarding(QWidget* parent) {
    return onboardingPage(parent);
}

} // namespace Pages
