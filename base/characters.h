// SPDX-License-Identifier: MIT
#pragma once

#include <QStringView>

namespace keywarden {

// A character outside the Basic Multilingual Plane takes two UTF-16 units, a pair of
// surrogates; everything here that looks at UTF-16 units asks these whether a pair is whole.

// Whether a whole pair of surrogates starts at unit i.
inline bool startsSurrogatePair(QStringView text, qsizetype i)
{
    return i >= 0 && i + 1 < text.size() && text[i].isHighSurrogate() &&
           text[i + 1].isLowSurrogate();
}

// The units of the character that starts at i, and of the one that ends just before `end`.
inline qsizetype characterWidthAt(QStringView text, qsizetype i)
{
    return startsSurrogatePair(text, i) ? 2 : 1;
}
inline qsizetype characterWidthBefore(QStringView text, qsizetype end)
{
    return startsSurrogatePair(text, end - 2) ? 2 : 1;
}

// Whether unit i is a surrogate without its other half.
inline bool isLoneSurrogate(QStringView text, qsizetype i)
{
    return text[i].isSurrogate() && !startsSurrogatePair(text, i) &&
           !startsSurrogatePair(text, i - 1);
}

// How the password box counts the characters it holds, and keywarden-passwd with it: one
// character is one Unicode code point. A character outside the Basic Multilingual Plane is one;
// a combining mark is one of its own, as the keyboard delivers it. A lone surrogate, which no
// whole character leaves, counts as one too.
inline qsizetype characterCount(QStringView text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); i += characterWidthAt(text, i))
        ++count;
    return count;
}

} // namespace keywarden
