// SPDX-License-Identifier: MIT
#pragma once

#include "access/form1.h"
#include "app/shell.h"
#include "info/form2.h"
#include "window/controls.h"

#include <QAbstractButton>
#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>
#include <optional>

namespace keywarden::testing {

// An Argon2id string for a password, at the lowest cost the library allows, so tests stay fast.
QByteArray cheapDigest(const QByteArray& password);

// A setting file holding this Argon2id string, quoted, as keywarden-passwd writes it.
QByteArray settingFile(const QByteArray& digest);

// Types the text into the widget, one key event a character.
void typeInto(QWidget& widget, const QString& text);

// A fresh shell whose end and error report are recorders, with configuration folders and a
// current directory of its own.
class Harness {
public:
    Harness();
    ~Harness();

    // The user's and the system's setting files.
    QString userSettingPath() const;
    QString systemSettingPath() const;
    void writeFile(const QString& path, const QByteArray& content) const;
    void setAccessPassword(const QString& password) const;

    QString workDir() const { return work_; }
    QString notesPath() const;
    void writeNotes(const QByteArray& bytes) const;

    Shell& shell() { return *shell_; }
    Form1& form1() { return shell_->form1(); }
    Form2& form2() { return shell_->form2(); }
    void start();

    template <class T> T* control(Window& window, const char* name) const
    {
        return window.host() ? findControl<T>(*window.host(), QLatin1String(name)) : nullptr;
    }
    QString caption(const char* label) const;
    void typePassword(const QString& text);
    void click(Window& window, const char* button);

    // Presses OK. If the information window opens, `whileShown` runs inside its modal show; the
    // window is then closed with Close unless `whileShown` hid or discarded it. Returns whether
    // the information window was shown.
    bool pressOk(const std::function<void()>& whileShown = {});

    bool ended() const { return endStatus_.has_value(); }
    std::optional<ExitStatus> endStatus() const { return endStatus_; }
    const QStringList& reports() const { return reports_; }

private:
    QTemporaryDir root_;
    QString work_;
    QString previousDir_;
    std::optional<QByteArray> previousConfigHome_;
    std::optional<QByteArray> previousConfigDirs_;
    std::optional<ExitStatus> endStatus_;
    QStringList reports_;
    std::unique_ptr<Shell> shell_;
};

} // namespace keywarden::testing
