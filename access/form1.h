// SPDX-License-Identifier: MIT
#pragma once

#include "setting/access_password.h"
#include "window/window.h"

namespace keywarden {

// The access window: the profile card and the password gate.
class Form1 : public Window {
public:
    explicit Form1(WindowShell& shell);

    void load() override;
    std::vector<Click> clicks() override;

    // The gate's fields. Only the gate's handlers write them; they are public so that the
    // tests can read what the handlers left there. An accepted entry's UTF-8 copy, in locked
    // memory, goes on to the information window's next Load.
    AccessPasswordDigest AccessPassword;
    QString EnteredPassword;
    qint16 TriesLeft = 0;

private:
    void command1Click(); // OK: judge the entry
    void command2Click(); // Exit
};

} // namespace keywarden
