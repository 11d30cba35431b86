/*
 * Checks an app's list of module types, then makes each module's instance on demand. create runs
 * problems over the whole list and builds a registry only when nothing is found, so lookups by id
 * can rely on ids being unique. open keeps the instances in m_live, which isOpen and openIDs read
 * under the same lock; the type list is const and needs none.
 */
#include "kit/hub/ProductModule.h"

#include <QMutexLocker>
#include <QSet>

QString LMModuleError::description() const {
    return QStringLiteral("Реестр модулей: ") + problems.join(QStringLiteral("; "));
}

LMModuleRegistry::LMModuleRegistry(Checked, QString product, QList<LMModuleType> types)
    : m_product(std::move(product))
    , m_types(std::move(types)) {}

LMModuleRegistryResult LMModuleRegistry::create(QString product, QList<LMModuleType> types) {
    // The check reads both arguments before they are moved into the registry below.
    if (QStringList found = problems(product, types); !found.isEmpty())
        return LMModuleError{std::move(found)};
    return std::make_shared<LMModuleRegistry>(Checked(), std::move(product), std::move(types));
}

QStringList LMModuleRegistry::problems(const QString& product, const QList<LMModuleType>& types) {
    QStringList problems;
    QSet<QString> seen;
    for (const LMModuleType& type : types) {
        const QString& id = type.id;
        if (!LMSetting::safe(id))
            problems.append(QStringLiteral("id «") + id +
                            QStringLiteral("»: только a-z, 0-9, точка, дефис, минус"));
        // The first type with an id only records it, so three types sharing one id add two of
        // these texts.
        if (seen.contains(id))
            problems.append(QStringLiteral("id «") + id + QStringLiteral("» повторяется"));
        else
            seen.insert(id);
        if (type.product != product)
            problems.append(id + QStringLiteral(": продукт «") + type.product +
                            QStringLiteral("», а реестр «") + product + QStringLiteral("»"));
        if (const QStringList missing = type.title.missing(); !missing.isEmpty())
            problems.append(id + QStringLiteral(": нет названия (") + missing.join(QStringLiteral(", ")) +
                            u')');
        for (const QString& problem : LMSetting::problems(type.settings))
            problems.append(id + QStringLiteral(": ") + problem);
    }
    return problems;
}

QStringList LMModuleRegistry::ids() const {
    QStringList ids;
    for (const LMModuleType& type : m_types)
        ids.append(type.id);
    return ids;
}

const LMModuleType* LMModuleRegistry::type(const QString& id) const {
    for (const LMModuleType& type : m_types)
        if (type.id == id) return &type;
    return nullptr;
}

std::shared_ptr<LMProductModule> LMModuleRegistry::open(const QString& id) {
    const QMutexLocker lock(&m_lock);
    if (const auto found = m_live.constFind(id); found != m_live.cend()) return *found;
    const LMModuleType* found = type(id);
    if (!found) return nullptr;
    std::shared_ptr<LMProductModule> made = found->make();
    // Stored only once make() has returned, so a make() must not open its own id: it would not be
    // found above and would be made again without end. A null result is stored too, and isOpen
    // then answers true.
    m_live.insert(id, made);
    return made;
}

bool LMModuleRegistry::isOpen(const QString& id) const {
    const QMutexLocker lock(&m_lock);
    return m_live.contains(id);
}

QStringList LMModuleRegistry::openIDs() const {
    const QMutexLocker lock(&m_lock);
    QStringList open;
    // The hash has no fixed order, so the types are walked instead.
    for (const LMModuleType& type : m_types)
        if (m_live.contains(type.id)) open.append(type.id);
    return open;
}
