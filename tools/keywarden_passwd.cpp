// keywarden-passwd: prepares the access password setting for the user. It reads the new password
// twice, without echo from the terminal (from standard input when that is not a terminal), and
// writes its Argon2id digest, never the password, to the user's keywarden/keywarden.conf.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <QStringDecoder>

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int maxPasswordCharacters = 20; // what the password box can hold
constexpr std::size_t lineCapacity = 256;

// A line of secret input in a buffer of our own, wiped when it goes.
struct SecretLine {
    std::array<char, lineCapacity> bytes{};
    std::size_t size = 0;
    bool tooLong = false;
    bool ended = false; // no line at all: end of input

    ~SecretLine() { sodium_memzero(bytes.data(), bytes.size()); }
    bool operator==(const SecretLine& other) const
    {
        return size == other.size && sodium_memcmp(bytes.data(), other.bytes.data(), size) == 0;
    }
};

[[noreturn]] void fail(const char* message)
{
    std::fprintf(stderr, "keywarden-passwd: %s\n", message);
    std::exit(1);
}

void readLine(SecretLine& line)
{
    char c = 0;
    bool any = false;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        any = true;
        if (c == '\n')
            break;
        if (line.size < line.bytes.size())
            line.bytes[line.size++] = c;
        else
            line.tooLong = true;
    }
    line.ended = !any;
    c = 0;
}

void prompt(const char* text, SecretLine& line)
{
    const bool terminal = ::isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        std::fputs(text, stderr);
        std::fflush(stderr);
        if (::tcgetattr(STDIN_FILENO, &saved) != 0)
            fail("the terminal's settings cannot be read, so echo cannot be turned off");
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    readLine(line);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
}

// The reason the password box could not take this password, or nullptr.
const char* refusal(const SecretLine& line)
{
    if (line.ended)
        fail("no password was given");
    if (line.size == 0)
        return "the password is empty";
    if (line.tooLong)
        return "the password is longer than the 20 characters that the password box holds";
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(line.bytes.data(), qsizetype(line.size)));
    const char* reason = nullptr;
    if (decoder.hasError())
        reason = "the password is not valid UTF-8 text";
    else if (text.size() > maxPasswordCharacters)
        reason = "the password is longer than the 20 characters that the password box holds";
    else
        for (QChar c : text)
            if (c.category() == QChar::Other_Control)
                reason = "the password holds a control character, which cannot be typed";
    if (!text.isEmpty())
        sodium_memzero(text.data(), std::size_t(text.size()) * sizeof(QChar));
    return reason;
}

void writeSetting(const QString& folder, const char* digest)
{
    if (!QDir().mkpath(QFileInfo(folder).path()))
        fail("the configuration folder cannot be created");
    const QByteArray folderPath = QFile::encodeName(folder);
    if (::mkdir(folderPath.constData(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "keywarden-passwd: cannot create %s: %s\n", folderPath.constData(),
                     std::strerror(errno));
        std::exit(1);
    }
    const QByteArray path = folderPath + "/keywarden.conf";
    QByteArray temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data()); // mode 0600
    if (fd < 0) {
        std::fprintf(stderr, "keywarden-passwd: cannot write in %s: %s\n", folderPath.constData(),
                     std::strerror(errno));
        std::exit(1);
    }
    // Quoted, so that the commas of the digest string do not read as a list.
    const QByteArray content = QByteArray("[General]\nAccessPassword=\"") + digest + "\"\n";
    const bool written =
        ::write(fd, content.constData(), std::size_t(content.size())) == ssize_t(content.size()) &&
        ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.constData(), path.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        std::fprintf(stderr, "keywarden-passwd: cannot write %s: %s\n", path.constData(),
                     std::strerror(error));
        std::exit(1);
    }
    std::printf("keywarden-passwd: the access password setting is written to %s\n",
                path.constData());
}

} // namespace

int main()
{
    if (sodium_init() < 0)
        fail("the cryptography library cannot be initialised");

    // Static, so that the wiping destructors run also when a refusal leaves through std::exit.
    static SecretLine first, second;
    prompt("New access password: ", first);
    if (const char* reason = refusal(first))
        fail(reason);
    prompt("The same password again: ", second);
    if (!(first == second))
        fail("the two passwords differ; nothing was written");

    std::array<char, crypto_pwhash_STRBYTES> digest{};
    if (crypto_pwhash_str(digest.data(), first.bytes.data(), first.size,
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        fail("there is not enough memory to digest the password");

    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                           QStringLiteral("/keywarden");
    writeSetting(folder, digest.data());
    return 0;
}
