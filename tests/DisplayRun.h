#pragma once

#include "tests/SelfRun.h"

#include <QApplication>
#include <QTest>

#include <cstdio>
#include <cstdlib>

// The main of a test whose checks run in a child on a virtual display. The child leaves without its
// teardown once its checks are done: a tray item's teardown can wait for good on a display that is
// going away, and xvfb-run waits for the child.
template <typename Test> int runTestsOnDisplay(int argc, char** argv) {
    QApplication app(argc, argv);
    Test test;
    const int failed = QTest::qExec(&test, argc, argv);
    if (isChildRun()) {
        std::fflush(nullptr);
        std::_Exit(failed);
    }
    return failed;
}
