// SPDX-License-Identifier: MIT
#pragma once

class QWidget;
class QLabel;

namespace keywarden {

// Makes the toolkit describe the program's windows and read-only text boxes to assistive
// technology as what they are.
// Call once the application object exists.
void installAccessibleRoles();

// Makes a label one whose new captions a screen reader speaks wherever the focus is: it is
// described as a notification, which screen readers speak when it shows.
void markAnnounced(QWidget& label);

// Makes `line` part of what is spoken when the announced `label` is: after the label's caption
// come the caption that labels `line` and its text, and a new text of `line` announces `label`
// too.
void announceAlong(QLabel& label, QLabel& line);

// Tells assistive technology that a label marked announced, or a line announced along with one,
// shows a new caption. The announcement goes out once the event that set the captions is
// handled, one for all that it set, so that it is heard whole; nothing for other labels, or
// while the label's window is not shown.
void announceCaption(QLabel& label);

} // namespace keywarden
