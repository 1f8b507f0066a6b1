// SPDX-License-Identifier: MIT
#include "access/form1.h"

#include "access/form1_design.h"
#include "window/window_shell.h"

#include <QScopeGuard>

#include <sodium.h>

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
    {
        const auto forget = qScopeGuard([this] {
            if (!EnteredPassword.isEmpty())
                sodium_memzero(EnteredPassword.data(),
                               std::size_t(EnteredPassword.size()) * sizeof(QChar));
            EnteredPassword.clear();
        });
        accepted = AccessPassword.accepts(EnteredPassword);
    }
    if (accepted) {
        setCaption("Label10", QStringLiteral("Override Access"));
        shell().modalShow(shell().form2(), WindowShell::modal, *this);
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
