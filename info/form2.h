// SPDX-License-Identifier: MIT
#pragma once

#include "notes/sealed_note.h"
#include "window/window.h"

namespace keywarden {

// The information window: the text of the notes file, which the user may read and edit.
class Form2 : public Window {
public:
    explicit Form2(Shell& shell);

    void load() override; // reads the notes file into the notes box
    // The access password's UTF-8 bytes, just accepted, for the next Load to open a sealed note
    // with; that Load wipes them, whether it opens the note or fails.
    void handAccessPassword(SecretBytes utf8) { accessPassword_ = std::move(utf8); }
    std::vector<Click> clicks() override;

private:
    void command1Click(); // Close: hide, keeping the text and its edits

    SecretBytes accessPassword_;
};

} // namespace keywarden
