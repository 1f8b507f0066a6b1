// SPDX-License-Identifier: MIT
#pragma once

#include <QStringView>

namespace keywarden {

// How the password box counts the characters it holds, and keywarden-passwd with it: one
// character is one Unicode code point. A character outside the Basic Multilingual Plane, which
// takes two UTF-16 units, is one; a combining mark is one of its own, as the keyboard delivers
// it. A lone surrogate, which no whole character leaves, counts as one too.
inline qsizetype characterCount(QStringView text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++count)
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
    return count;
}

} // namespace keywarden
