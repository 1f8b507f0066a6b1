// SPDX-License-Identifier: MIT
#include "form1.h"

#include "form1_design.h"

#include "app/shell.h"
#include "info/form2.h"

namespace keywarden {

Form1::Form1(Shell& shell)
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
    EnteredPassword = text("Text1");
    if (AccessPassword.accepts(EnteredPassword)) {
        setCaption("Label10", QStringLiteral("Override Access"));
        shell().modalShow(shell().form2(), Shell::modal, *this);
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
