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

// Tells assistive technology that a label marked announced shows a new caption, once it is set;
// nothing for other labels, or while the label's window is not shown.
void announceCaption(QLabel& label);

} // namespace keywarden
