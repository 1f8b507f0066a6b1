// SPDX-License-Identifier: MIT
#pragma once

#include "setting/access_password.h"
#include "window/window.h"

namespace keywarden {

// The access window: the profile card and the password gate.
class Form1 : public Window {
public:
    explicit Form1(Shell& shell);

    void load() override;
    std::vector<Click> clicks() override;

    // The gate's fields. Nothing outside the gate's handlers reads or writes them; an accepted
    // entry's UTF-8 copy, in locked memory, goes on to the information window's next Load.
    AccessPasswordDigest AccessPassword;
    QString EnteredPassword;
    qint16 TriesLeft = 0;

private:
    void command1Click(); // OK: judge the entry
    void command2Click(); // Exit
};

} // namespace keywarden
