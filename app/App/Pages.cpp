#include "App/Pages.h"

#include <QWidget>

#include <cstddef>
#include <iterator>
#include <tuple>
#include <type_traits>

namespace {

// Stands where a screen is not built yet.
class EmptyPage final : public QWidget {
public:
    explicit EmptyPage(QWidget* parent = nullptr)
        : QWidget(parent) {}
};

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
constexpr Row rows[] = {
    {Tab::places, page<EmptyPage>},    // PlacesView
    {Tab::sources, page<EmptyPage>},   // SourcesView
    {Tab::history, page<EmptyPage>},   // HistoryView
    {Tab::restore, page<EmptyPage>},   // RestoreView
    {Tab::passwords, page<EmptyPage>}, // PasswordsView
    {Tab::keys, page<EmptyPage>},      // KeysView
    {Tab::env, page<EmptyPage>},       // EnvView
    {Tab::devices, page<EmptyPage>},   // DevicesView
    {Tab::security, page<EmptyPage>},  // SecurityView
    {Tab::settings, page<EmptyPage>},  // SettingsView
};
constexpr bool inTabOrder() {
    for (std::size_t i = 0; i < std::size(rows); ++i)
        if (rows[i].tab != static_cast<Tab>(i)) return false;
    return true;
}
static_assert(std::size(rows) == std::tuple_size_v<std::decay_t<decltype(Tabs::all())>> && inTabOrder());

// Until setup is done.
constexpr Make onboardingPage = page<EmptyPage>; // OnboardingView

} // namespace

namespace Pages {

QWidget* make(Tab tab, QWidget* parent) {
    return rows[static_cast<std::size_t>(tab)].make(parent);
}

QWidget* onboarding(QWidget* parent) {
    return onboardingPage(parent);
}

} // namespace Pages
