// SPDX-License-Identifier: MIT
#include "tools/whole_file.h"

#include "tools/password_entry.h"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace keywarden {
namespace {

// The path of the file under a temporary name, removed on every way out that the process sees;
// empty when there is none.
std::array<char, PATH_MAX> temporaryPath{};

void removeTemporary()
{
    if (temporaryPath[0] != '\0') {
        ::unlink(temporaryPath.data());
        temporaryPath[0] = '\0';
    }
}

extern "C" void removeTemporaryAndEnd(int signal)
{
    if (temporaryPath[0] != '\0')
        ::unlink(temporaryPath.data());
    ::raise(signal); // reset on entry: it now ends the process as it would have
}

void catchWriteSignals()
{
    struct sigaction remove {};
    remove.sa_handler = removeTemporaryAndEnd;
    remove.sa_flags = SA_RESETHAND;
    sigemptyset(&remove.sa_mask);
    for (int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE}) {
        struct sigaction previous {};
        ::sigaction(signal, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN)
            ::sigaction(signal, &remove, nullptr);
    }
}

struct Place {
    std::string path;
    std::string folder;
    std::string name;
    const char* kept; // what a failure leaves as it was
};

Place placeOf(const std::string& path, const char* kept)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {path, ".", path, kept};
    return {path, slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1),
            kept};
}

[[noreturn]] void failWriting(const Place& place, int error)
{
    removeTemporary();
    failWith("cannot write %s: %s; %s", place.path.c_str(), std::strerror(error), place.kept);
}

void writeAll(int fd, QByteArrayView content, const Place& place)
{
    qsizetype written = 0;
    while (written < content.size()) {
        const ssize_t n =
            ::write(fd, content.data() + written, std::size_t(content.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failWriting(place, errno);
        if (n == 0) // a file system that takes nothing and says nothing: it is full
            failWriting(place, ENOSPC);
        written += n;
    }
}

std::string temporaryName(const Place& place)
{
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = place.name + ".";
    for (int i = 0; i < 6; ++i)
        name += letters[randombytes_uniform(sizeof letters - 1)];
    return name;
}

// -1 when the file system has no unnamed files.
int unnamedFile(int folder, const Place& place)
{
    const int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0 || errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
        return fd;
    failWith("cannot write in %s: %s; %s", place.folder.c_str(), std::strerror(errno), place.kept);
}

// Gives the unnamed file a name in the folder: false when the name is taken.
bool linkUnnamed(int fd, int folder, const std::string& name, const Place& place)
{
    if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    // Without the privilege of linking by descriptor, through the process's own view of it.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    failWriting(place, errno);
}

[[noreturn]] void refuseExisting(const Place& place)
{
    removeTemporary();
    failWith("%s is there already, and is not replaced; %s", place.path.c_str(), place.kept);
}

} // namespace

void writeWholeFile(const std::string& path, QByteArrayView content, Existing existing,
                    const char* kept)
{
    const Place place = placeOf(path, kept);
    const int folder = ::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        failWith("cannot open the folder %s: %s", place.folder.c_str(), std::strerror(errno));
    catchWriteSignals();

    std::string name; // the temporary name the file goes by before it takes its own, if any
    int fd = unnamedFile(folder, place);
    const bool unnamed = fd >= 0;
    if (!unnamed) {
        std::string temporary = place.folder + "/" + place.name + ".XXXXXX";
        fd = ::mkostemp(temporary.data(), O_CLOEXEC); // mode 0600
        if (fd < 0)
            failWith("cannot write in %s: %s; %s", place.folder.c_str(), std::strerror(errno),
                     place.kept);
        std::snprintf(temporaryPath.data(), temporaryPath.size(), "%s", temporary.c_str());
        name = placeOf(temporary, kept).name;
    }
    if (::fchmod(fd, 0600) != 0)
        failWriting(place, errno);
    writeAll(fd, content, place);
    if (::fsync(fd) != 0)
        failWriting(place, errno);

    if (existing == Existing::Refused) {
        // A link takes the name only while nothing holds it, so a file that came meanwhile stays.
        const bool linked =
            unnamed ? linkUnnamed(fd, folder, place.name, place)
                    : ::linkat(folder, name.c_str(), folder, place.name.c_str(), 0) == 0;
        if (!linked) {
            if (unnamed || errno == EEXIST)
                refuseExisting(place);
            failWriting(place, errno);
        }
        removeTemporary();
    } else {
        if (unnamed) {
            do
                name = temporaryName(place);
            while (!linkUnnamed(fd, folder, name, place));
            std::snprintf(temporaryPath.data(), temporaryPath.size(), "%s/%s", place.folder.c_str(),
                          name.c_str());
        }
        if (::renameat(folder, name.c_str(), folder, place.name.c_str()) != 0)
            failWriting(place, errno);
        temporaryPath[0] = '\0';
    }
    if (::close(fd) != 0)
        failWith("cannot close %s: %s", place.path.c_str(), std::strerror(errno));
    // The new name is on disk only once the folder is.
    if (::fsync(folder) != 0)
        failWith("%s is written, but the folder %s could not be synced to disk: %s; a crash now "
                 "could lose it",
                 place.path.c_str(), place.folder.c_str(), std::strerror(errno));
    ::close(folder);
}

} // namespace keywarden
