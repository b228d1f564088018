// What each new thread of the daemon costs before it runs anything: glibc
// allocates and clears the program's static thread-local storage for it.
// The daemon starts a thread for every read below a home (several a
// channel message), so a large thread_local there is paid on every
// message; two 128 KiB buffers once made thread start-up the largest
// part of a PingMessage.
#include <gtest/gtest.h>

#include <QFile>

#include <elf.h>

#include <cstring>

namespace {

// The memory size of the binary's TLS segment; -1 when it is no 64-bit
// ELF file, 0 when it has no TLS segment.
qint64 tlsSegmentSize(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    Elf64_Ehdr header {};
    if (file.read(reinterpret_cast<char *>(&header), sizeof header) != qint64(sizeof header)
        || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return -1;
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment {};
        if (!file.seek(qint64(header.e_phoff) + qint64(i) * header.e_phentsize)
            || file.read(reinterpret_cast<char *>(&segment), sizeof segment) != qint64(sizeof segment))
            return -1;
        if (segment.p_type == PT_TLS)
            return qint64(segment.p_memsz);
    }
    return 0;
}

} // namespace

TEST(DaemonThreadStart, TheDaemonsThreadLocalStorageStaysSmall)
{
    const qint64 size = tlsSegmentSize(QStringLiteral(SOLVANE_DAEMON_BINARY));
    ASSERT_GE(size, 0) << SOLVANE_DAEMON_BINARY;
    // A few pointers and small objects; a buffer belongs to its owner.
    EXPECT_LE(size, 4096) << "bytes of static TLS every new daemon thread is given and cleared";
}
