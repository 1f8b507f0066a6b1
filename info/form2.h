// SPDX-License-Identifier: MIT
#pragma once

#include "window/window.h"

namespace keywarden {

// The information window: the text of the notes file, which the user may read and edit.
class Form2 : public Window {
public:
    explicit Form2(WindowShell& shell);

    void load() override; // reads the notes file into the notes box
    std::vector<Click> clicks() override;

private:
    void command1Click(); // Close: hide, keeping the text and its edits
};

} // namespace keywarden
