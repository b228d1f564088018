/*
 * Decodes the command line, expands an argument file if one is named, and passes the result
 * through command() to run(), whose status becomes the exit code.
 */
#include "Arguments.h"
#include "Shim.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QStringList raw;
    for (int i = 1; i < argc; ++i)
        raw << QString::fromLocal8Bit(argv[i]);
    QString error;
    const std::optional<QStringList> arguments = Svvorn::expandArguments(raw, &error);
    if (!arguments) {
        std::fprintf(stderr, "rsync-shim: %s\nrsync error: syntax or usage error (code 1)\n", error.toLocal8Bit().constData());
        return 1;
    }
    return RsyncShim::run(RsyncShim::command(*arguments));
}
