// SPDX-License-Identifier: MIT
#include "process/text_scale.h"

#include "base/environment.h"
#include "base/exit_status.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QLibraryInfo>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace keywarden {
namespace {

// The portal answers in a millisecond or two; one that takes longer is left behind.
constexpr int portalTimeoutMs = 200;
// The range of GNOME's own setting.
constexpr double smallestScale = 0.5;
constexpr double largestScale = 3.0;

// Whether Qt finds its Wayland platform where it looks for platforms. Without it Qt goes on with
// X11 through Xwayland, which follows the desktop's text scaling through Xft.dpi already.
bool waylandPlatformInstalled()
{
    QStringList folders;
    if (const char* given = environmentValue("QT_QPA_PLATFORM_PLUGIN_PATH")) {
        folders << QString::fromLocal8Bit(given);
    } else {
        if (const char* paths = environmentValue("QT_PLUGIN_PATH"))
            for (const QString& path : QString::fromLocal8Bit(paths).split(QLatin1Char(':')))
                folders << path + QStringLiteral("/platforms");
        folders << QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");
    }
    for (const QString& folder : folders)
        if (!QDir(folder).entryList({QStringLiteral("libqwayland-*.so")}, QDir::Files).isEmpty())
            return true;
    return false;
}

} // namespace

std::optional<double> desktopTextScale()
{
    QDBusMessage read = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    read << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("text-scaling-factor");
    read.setAutoStartService(false);
    const QDBusMessage reply =
        QDBusConnection::sessionBus().call(read, QDBus::Block, portalTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    // Read gives the value in a variant of its own inside the reply's variant.
    QVariant value = reply.arguments().constFirst();
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = qvariant_cast<QDBusVariant>(value).variant();
    if (value.metaType() != QMetaType::fromType<double>())
        return std::nullopt;
    const double scale = value.toDouble();
    if (!(scale >= smallestScale && scale <= largestScale))
        return std::nullopt;
    return scale;
}

void followDesktopTextScale(bool sessionBusGiven, bool onWayland)
{
    if (!sessionBusGiven || !onWayland || !waylandPlatformInstalled())
        return;
    const std::optional<double> scale = desktopTextScale();
    if (!scale || *scale == 1.0)
        return;
    double given = 1.0;
    if (const char* factor = environmentValue("QT_SCALE_FACTOR")) {
        char* end = nullptr;
        given = std::strtod(factor, &end);
        if (*end != '\0' || !(given > 0))
            return; // Qt ignores it too
    }
    const std::string factor = std::to_string(given * *scale);
    if (::setenv("QT_SCALE_FACTOR", factor.c_str(), 1) != 0) {
        std::fprintf(stderr, "keywarden: cannot set QT_SCALE_FACTOR: %s\n", std::strerror(errno));
        std::exit(Failed);
    }
}

} // namespace keywarden
