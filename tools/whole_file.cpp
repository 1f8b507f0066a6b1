// SPDX-License-Identifier: MIT
#include "tools/whole_file.h"

#include "base/file_descriptor.h"
#include "tools/password_entry.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace keywarden {
namespace {

constexpr int endingSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE};

sigset_t endingSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : endingSignals)
        sigaddset(&set, signal);
    return set;
}

bool endingSignalPending()
{
    sigset_t pending;
    if (::sigpending(&pending) != 0)
        return false;
    for (int signal : endingSignals)
        if (sigismember(&pending, signal))
            return true;
    return false;
}

bool nameTaken(const WholeFilePlace& place)
{
    struct stat status {};
    return ::fstatat(place.folderFd, place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// What went wrong, or nothing; the file beside it is gone either way.
std::optional<std::string> saved(const WholeFilePlace& place, QByteArrayView content,
                                 Existing existing, const std::string& kept)
{
    QSaveFile file(QFile::decodeName(pathThrough(place.folderFd, place.name).c_str()));
    const auto reason = [&file] { return file.errorString().toStdString(); };
    if (!file.open(QIODevice::WriteOnly))
        return "cannot write in " + place.folder + ": " + reason() + "; " + kept;
    const auto failed = [&](const std::string& why) {
        return "cannot write " + place.path + ": " + why + "; " + kept;
    };
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return failed(reason());
    errno = 0;
    // The system's reason, not Qt's, for a write that takes only part of the content.
    if (file.write(content.data(), content.size()) != content.size() || !file.flush())
        return failed(errno != 0 ? std::strerror(errno) : reason());
    // Synced here rather than in the commit, so that a signal that came while the file was
    // written and synced still finds the old file in place and ends the process with nothing
    // written.
    if (::fsync(file.handle()) != 0)
        return failed(std::strerror(errno));
    if (endingSignalPending())
        return failed("interrupted"); // the signal ends the process first, once the file is gone
    // The commit renames, so a file that took the name since this check would be replaced: that
    // can only be the user's own doing in the same instant, and is not guarded against further.
    if (existing == Existing::Refused && nameTaken(place))
        return place.path + " is there already, and is not replaced; " + kept;
    if (!file.commit())
        return failed(reason());
    return std::nullopt;
}

} // namespace

void writeWholeFile(const WholeFilePlace& place, QByteArrayView content, Existing existing,
                    const char* kept)
{
    const sigset_t ending = endingSet();
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &ending, &before);
    if (const auto problem = saved(place, content, existing, kept)) {
        ::sigprocmask(SIG_SETMASK, &before, nullptr); // a signal held back ends the process here
        failWith("%s", problem->c_str());
    }
    // The new name is on disk only once the folder is.
    if (::fsync(place.folderFd) != 0)
        failWith("%s is written, but the folder %s could not be synced to disk: %s; a crash now "
                 "could lose it",
                 place.path.c_str(), place.folder.c_str(), std::strerror(errno));
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".")
           : slash == 0               ? std::string("/")
                                      : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    return path.substr(path.rfind('/') + 1); // the whole path when it holds no slash
}

void writeWholeFile(const std::string& path, QByteArrayView content, Existing existing,
                    const char* kept)
{
    WholeFilePlace place;
    place.path = path;
    place.folder = folderOf(path);
    place.name = nameOf(path);
    place.folderFd = ::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (place.folderFd < 0)
        failWith("cannot open the folder %s: %s", place.folder.c_str(), std::strerror(errno));
    writeWholeFile(place, content, existing, kept);
    ::close(place.folderFd);
}

} // namespace keywarden
