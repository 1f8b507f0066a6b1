# SPDX-License-Identifier: MIT
"""The windows' titles and the designed places of the controls that the tests of the real
program reach, written by hand from the design.

A place is (left, top, width, height) in twips within the window's client area; a control in a
frame has the frame's left and top added.
"""

ACCESS_TITLE = "Zephon_Rake: Personal Info - Keywarden"  # Form1
INFO_TITLE = "Zephon_Rake: Secret Info"                   # Form2
REPORT_TITLE = "Keywarden"                                # the error report


def inside(frame, place):
    left, top, width, height = place
    return frame[0] + left, frame[1] + top, width, height


# Form1, the access window.
FRAME2 = (3720, 600)                                        # Frame2, the password panel
ACCESS_PASSWORD_BOX = inside(FRAME2, (1080, 480, 2655, 285))  # Text1
ACCESS_OK = (3720, 3840, 1095, 495)                         # Command1
ACCESS_EXIT = (5160, 3840, 1095, 495)                       # Command2
ACCESS_HELP = (6480, 3840, 1095, 495)                       # Command3
ACCESS_STATUS = (4320, 3000, 3375, 255)                     # Label10, the status line's text
ACCESS_TRIES = (4680, 3360, 255, 255)                       # Label12, the number of tries left

# Form2, the information window.
INFO_NOTES = (120, 840, 4335, 3615)                         # Text1, the notes box
INFO_CLOSE = (1440, 4680, 1335, 495)                        # Command1, Close
