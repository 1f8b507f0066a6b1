// SPDX-License-Identifier: MIT
#pragma once

#include <QValidator>

class QLineEdit;

namespace keywarden {

// Holds a text box to a number of whole characters, counted as characterCount (base/characters.h)
// counts them. What was just typed, pasted or committed by an input method ends at the cursor:
// from there back, whole characters are dropped until the text fits, and no half of one is ever
// kept. So a character that does not fit whole is not taken, and a paste is cut to what fits.
class CharacterLimit : public QValidator {
public:
    CharacterLimit(int characters, QObject* parent);

    State validate(QString& input, int& pos) const override;

private:
    int characters_;
};

// Gives the box the limit. Its own maxLength counts UTF-16 units; it is set to what the limit
// can take at most, so that it never cuts what fits.
void limitCharacters(QLineEdit& box, int characters);

} // namespace keywarden
