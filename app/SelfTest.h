#pragma once

#include <QStringList>

#include <QCoro/QCoroTask>

// The end-to-end self test that "--selftest" runs against a test data folder and a test Keychain
// service.
namespace SelfTest {

// `arguments` are those after the switch. 0 when every check passed, 1 when one failed, 2 when the
// preconditions are not met.
[[nodiscard]] QCoro::Task<int> run(QStringList arguments);

} // namespace SelfTest
