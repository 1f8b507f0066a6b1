// SPDX-License-Identifier: MIT
#include "access/form1.h"

#include "access/form1_design.h"
#include "base/secret_text.h"
#include "window/window_shell.h"

#include <QScopeGuard>

namespace keywarden {

Form1::Form1(WindowShell& shell)
    : Window(shell, form1Design)
{
}

std::vector<Window::Click> Form1::clicks()
{
    return {{"Command1", [this] { command1Click(); }}, {"Command2", [this] { command2Click(); }}};
}

void Form1::load()
{
    AccessPassword = AccessPasswordDigest::fromSettings();
    TriesLeft = 3;
    setCaption("Label12", QString::number(TriesLeft));
}

void Form1::command1Click()
{
    // A copy of its own rather than a share of the box's text, so that it can be wiped without
    // touching what the box shows; wiped and emptied right after the one comparison, also when
    // the comparison fails with an error.
    {
        const QString typed = text("Text1");
        EnteredPassword = QString(typed.constData(), typed.size());
    }
    bool accepted = false;
    SecretBytes acceptedUtf8; // what a sealed note is opened with, in locked memory
    {
        const auto forget = qScopeGuard([this] { wipeText(EnteredPassword); });
        accepted = whileBusy([this] { return AccessPassword.accepts(EnteredPassword); });
        if (accepted)
            acceptedUtf8 = SecretBytes::utf8Of(EnteredPassword);
    }
    if (accepted) {
        setCaption("Label10", QStringLiteral("Override Access"));
        // Only a show that loads the information window opens the note; one that shows it again
        // keeps its text, and the bytes are wiped at once.
        Window& information = shell().form2();
        if (!information.isLoaded())
            shell().acceptedPassword() = std::move(acceptedUtf8);
        acceptedUtf8.wipe();
        const auto forgetUnused = qScopeGuard([this] { shell().acceptedPassword().wipe(); });
        shell().modalShow(information, WindowShell::modal, *this);
        return;
    }
    --TriesLeft;
    setCaption("Label12", QString::number(TriesLeft));
    if (TriesLeft == 0)
        shell().end(TriesSpent);
    setCaption("Label10", QStringLiteral("Access Denied."));
}

void Form1::command2Click()
{
    shell().end(Ended);
}

} // namespace keywarden
