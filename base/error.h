// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <cstring>
#include <exception>

namespace keywarden {

// A failure inside a handler. Nothing catches it but the shell's dispatch, which shows the
// message in the error report and ends the program, so the message must name what failed.
class Error : public std::exception {
public:
    explicit Error(QString message)
        : message_(std::move(message))
        , utf8_(message_.toUtf8())
    {
    }

    const QString& message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// The system's reason for an error number, for an Error's message.
inline QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace keywarden
