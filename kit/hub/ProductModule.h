#pragma once

#include "kit/hub/ModuleSettings.h"

#include <QHash>
#include <QList>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <type_traits>
#include <variant>

// A product module's live instance. A module type is a class derived from this with the static
// functions `id()`, `product()`, `title()`, `settings()` and `make()`, the last giving a
// `std::shared_ptr` to a new instance; the registry makes each module's one instance on first use.
class LMProductModule {
public:
    virtual ~LMProductModule() = default;
};

// What the registry knows of one module type.
struct LMModuleType {
    QString id{};
    QString product{};
    LMText title{};
    QList<LMSetting> settings{};
    std::function<std::shared_ptr<LMProductModule>()> make{};

    template <typename Module> static LMModuleType of() {
        static_assert(std::is_base_of_v<LMProductModule, Module>,
                      "a module type derives from LMProductModule");
        return {Module::id(), Module::product(), Module::title(), Module::settings(),
                [] { return std::shared_ptr<LMProductModule>(Module::make()); }};
    }

    // The module's shared settings values.
    std::shared_ptr<LMModuleSettings> values() const { return LMModuleSettings::shared(id, settings); }
};

// A refused list of module types, with every problem found.
struct LMModuleError {
    QStringList problems{};

    // "Реестр модулей: " and the problems joined by "; ".
    QString description() const;
    bool operator==(const LMModuleError&) const = default;
};

class LMModuleRegistry;

// The registry, or why the types were refused.
class [[nodiscard]] LMModuleRegistryResult {
public:
    LMModuleRegistryResult(std::shared_ptr<LMModuleRegistry> registry)
        : m_value(std::move(registry)) {}
    LMModuleRegistryResult(LMModuleError error)
        : m_value(std::move(error)) {}

    bool ok() const { return m_value.index() == 0; }
    explicit operator bool() const { return ok(); }
    // Only when ok().
    const std::shared_ptr<LMModuleRegistry>& value() const { return std::get<0>(m_value); }
    // Only when !ok().
    const LMModuleError& error() const { return std::get<1>(m_value); }

private:
    std::variant<std::shared_ptr<LMModuleRegistry>, LMModuleError> m_value;
};

// An app's product modules: their types, checked all at once when the registry is made, and each
// module's instance, made on first use and kept as long as the registry.
class LMModuleRegistry {
public:
    // Refuses the whole list when it has any problem.
    static LMModuleRegistryResult create(QString product, QList<LMModuleType> types);
    // One Russian text per mistake, each beginning with the module id; none when the list can be used.
    static QStringList problems(const QString& product, const QList<LMModuleType>& types);

    const QString& product() const { return m_product; }
    const QList<LMModuleType>& types() const { return m_types; }
    QStringList ids() const;
    // The first type with the id.
    const LMModuleType* type(const QString& id) const;

    // The module's instance, made on the first call; nothing for an unknown id. Each module's `make()`
    // runs once, under a lock a `make()` may take again to open another module.
    std::shared_ptr<LMProductModule> open(const QString& id);
    template <typename Module> std::shared_ptr<Module> open() {
        return std::dynamic_pointer_cast<Module>(open(Module::id()));
    }
    bool isOpen(const QString& id) const;
    // In the order of the types.
    QStringList openIDs() const;

private:
    // Only `create` makes one, so a registry always holds a valid list.
    struct Checked {
        explicit Checked() = default;
    };

public:
    LMModuleRegistry(Checked, QString product, QList<LMModuleType> types);
    LMModuleRegistry(const LMModuleRegistry&) = delete;
    LMModuleRegistry& operator=(const LMModuleRegistry&) = delete;

private:
    const QString m_product;
    const QList<LMModuleType> m_types;
    QHash<QString, std::shared_ptr<LMProductModule>> m_live;
    mutable QRecursiveMutex m_lock;
};
