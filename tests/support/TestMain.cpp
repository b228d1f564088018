// gtest main for every test binary: a Qt core application (for event loops,
// timers and sockets), English C locale, and no display needed.
#include <QCoreApplication>
#include <QLocale>

#include <gmock/gmock.h>

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QLocale::setDefault(QLocale::c());
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Ended as the daemon ends: workers an in-process start-up left going
    // (a read on its thread, a remote session's start) never run into the
    // destruction of the application, its thread pool and the statics.
    std::fflush(nullptr);
    ::_exit(result);
}
