// SPDX-License-Identifier: MIT
#include "notes/notes_file.h"

#include "base/error.h"

#include <QByteArray>
#include <QDir>
#include <QLocale>

#include <array>
#include <cerrno>
#include <limits>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace keywarden {
namespace {

// Opens the notes file once, makes sure on that one descriptor that it is a regular file, and then
// measures, reads, decodes or unseals its content. The constructor settles the name and full path
// that the errors quote; length and readBytes then use the descriptor it opened, so a file put
// under the same name later does not change what is read. read passes the result of readBytes
// through the Windows-1252 table, while unseal works on content handed to it and does not touch
// the descriptor. Failed system calls and refusals become an Error through fail.
constexpr std::array<char16_t, 32> windows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 0x98
};

constexpr std::array<char16_t, 256> windows1252 = [] {
    std::array<char16_t, 256> table{};
    for (int byte = 0; byte < 256; ++byte)
        table[byte] = char16_t(byte);
    // Only 0x80 to 0x9F differ from the code point of the same number: byte 0x80 becomes U+20AC,
    // while 0xE9 stays U+00E9.
    for (int i = 0; i < 32; ++i)
        table[0x80 + i] = windows1252High[i];
    return table;
}();

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return systemReason(EISDIR);
    if (S_ISFIFO(mode))
        return QStringLiteral("it is a FIFO, not a regular file");
    if (S_ISSOCK(mode))
        return QStringLiteral("it is a socket, not a regular file");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("it is a device, not a regular file");
    return QStringLiteral("it is not a regular file");
}

// Why opening failed with this error: the system's reason, and what lies under the name when
// that says more (opening a socket reports "No such device or address").
QString openReason(const char* fileName, int error)
{
    struct stat status {};
    // stat follows links as the open did. The error comes in as an argument because these calls
    // may overwrite errno.
    if (::stat(fileName, &status) == 0 && !S_ISREG(status.st_mode))
        return kindOf(status.st_mode);
    // stat fails for a link whose target is missing, whereas lstat sees the link itself; this
    // tells a dangling link from a name that does not exist.
    if (error == ENOENT && ::lstat(fileName, &status) == 0 && S_ISLNK(status.st_mode))
        return systemReason(error) + QStringLiteral(": it is a symbolic link to nothing");
    return systemReason(error);
}

// The folder that the program reads from, as the system names it. getcwd fails once that folder
// has been removed; the system still names it, followed by " (deleted)".
QString currentFolder(bool& gone)
{
    gone = false;
    QByteArray path(4096, Qt::Uninitialized);
    // ERANGE means the buffer is too small, so it doubles: 4096, then 8192, and so on.
    while (!::getcwd(path.data(), std::size_t(path.size()))) {
        if (errno != ERANGE) {
            gone = errno == ENOENT;
            break;
        }
        path.resize(path.size() * 2);
    }
    if (!gone)
        return QString::fromLocal8Bit(path.constData());
    QByteArray link(4096, Qt::Uninitialized);
    const ssize_t n = ::readlink("/proc/self/cwd", link.data(), std::size_t(link.size()));
    // readlink cuts a long path without saying so; a result that fills the buffer may be
    // incomplete and counts as unknown.
    if (n <= 0 || n == link.size())
        return {};
    link.truncate(n);
    const QByteArray deleted = " (deleted)";
    if (link.endsWith(deleted))
        link.chop(deleted.size());
    return QString::fromLocal8Bit(link);
}

QString whatToDo(Refusal refusal)
{
    switch (refusal) {
    case Refusal::WrongPassword:
        return QStringLiteral("Seal it again with the access password: keywarden-seal re-seals it "
                              "from the password it was sealed with");
    case Refusal::Damaged:
        return QStringLiteral("Nothing of it is shown: put back a sound copy of the note");
    case Refusal::SealedForKey:
        return QStringLiteral("Seal it with the access password instead (keywarden-seal, or "
                              "age -p)");
    case Refusal::WorkFactorTooHigh:
        return QStringLiteral("Seal it again with keywarden-seal, or with age -p, which seals at "
                              "work factor %1")
            .arg(defaultWorkFactor);
    case Refusal::NotEnoughMemory:
        return QStringLiteral("Free some memory (close other programs) and start the program "
                              "again, or seal the note again at a lower work factor");
    }
    return {};
}

} // namespace

QString decodeWindows1252(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    // Where char is signed, byte 0x80 reads as -128; the cast turns it into index 128.
    for (char byte : bytes)
        *out++ = windows1252[static_cast<unsigned char>(byte)];
    return text;
}

NotesFile::NotesFile(const char* fileName)
    : fileName_(QString::fromLocal8Bit(fileName))
{
    bool folderGone = false;
    const QString folder = currentFolder(folderGone);
    // An empty folder means its name is unknown, so the name as given stands in for the full path.
    // A name that is already absolute stays as it is.
    fullPath_ = folder.isEmpty() ? fileName_ : QDir(folder).absoluteFilePath(fileName_);
    // O_NONBLOCK lets a FIFO without a writer open at once, to be refused by its type below.
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    descriptor_.fd = ::open(fileName, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor_.fd < 0 && folderGone)
        fail("open", QStringLiteral("the folder the program was started in, which it reads the "
                                    "notes file from, is gone (it has been removed)"));
    if (descriptor_.fd < 0)
        fail("open", openReason(fileName, errno));
    struct stat status {};
    // Asks the descriptor and not the name, so the type checked is that of the file that will be
    // read, even if the name has changed hands since the open.
    if (::fstat(descriptor_.fd, &status) != 0)
        fail("open", systemReason(errno));
    if (!S_ISREG(status.st_mode))
        fail("open", kindOf(status.st_mode));
}

qint32 NotesFile::length() const
{
    struct stat status {};
    if (::fstat(descriptor_.fd, &status) != 0)
        fail("measure", systemReason(errno));
    // Compared before the cast narrows it: 2147483647 bytes still pass, one more is refused.
    if (status.st_size > std::numeric_limits<qint32>::max())
        fail("measure", QStringLiteral("it is %1 bytes long, more than the %2 that can be read")
                            .arg(qint64(status.st_size))
                            .arg(std::numeric_limits<qint32>::max()));
    return qint32(status.st_size);
}

QString NotesFile::read(qint32 characters)
{
    return decodeWindows1252(readBytes(characters));
}

QByteArray NotesFile::readBytes(qint32 characters)
{
    QByteArray bytes;
    try {
        bytes = QByteArray(characters, Qt::Uninitialized); // resize would ask for more
    } catch (const std::bad_alloc&) {
        tooLargeForMemory(characters);
    }
    qint64 got = 0;
    // One read may give less than asked for. After 4096 of 10000 bytes the next call asks for the
    // other 5904 and puts them behind the first.
    while (got < characters) {
        const ssize_t n = ::read(descriptor_.fd, bytes.data() + got, std::size_t(characters - got));
        // A signal interrupted the call before it read anything, so it is simply repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("read", systemReason(errno));
        // Zero is the end of the file, for instance when it has shrunk since it was measured;
        // without this check the loop would never end.
        if (n == 0)
            fail("read", QStringLiteral("it ended after %1 of the %2 characters asked for")
                             .arg(got)
                             .arg(characters));
        got += n;
    }
    return bytes;
}

SecretBytes NotesFile::unseal(QByteArrayView content, QByteArrayView accessPassword) const
{
    try {
        return openSealed(content, accessPassword);
    } catch (const SealError& error) {
        // The reason for a wrong password ends in "another password", which this addition
        // completes to "another password than the access password".
        const bool wrongPassword = error.refusal() == Refusal::WrongPassword;
        fail("open",
             QStringLiteral("%1%2. %3")
                 .arg(error.reason(),
                      wrongPassword ? QStringLiteral(" than the access password") : QString(),
                      whatToDo(error.refusal())));
    }
}

void NotesFile::tooLargeForMemory(qint64 characters) const
{
    throw Error(QStringLiteral("The notes file \"%1\" (%2) does not fit in memory: it is %3 "
                               "bytes long (%4), more than the program could get the memory for "
                               "to read it and show it")
                    .arg(fileName_, QDir::toNativeSeparators(fullPath_))
                    .arg(characters)
                    .arg(QLocale::c().formattedDataSize(characters)));
}

void NotesFile::fail(const char* step, const QString& reason) const
{
    // One arg call fills all four places in a single pass, so a "%1" inside the file name or the
    // reason is left as it is.
    throw Error(
        QStringLiteral("Cannot %1 the notes file \"%2\" (%3): %4")
            .arg(QLatin1String(step), fileName_, QDir::toNativeSeparators(fullPath_), reason));
}

} // namespace keywarden
