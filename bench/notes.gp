# SPDX-License-Identifier: MIT
# Time to show the notes against their size: the program and its two floors.
set terminal pngcairo size 800,520 font "DejaVu Sans,10"
set output out
set title "Information window shown and painted, against the notes file's size (medians)"
set xlabel "notes file (MiB)"
set ylabel "milliseconds"
set logscale xy
set key top left
set grid
plot data using ($1/1048576):2 with linespoints lw 2 title "program: Load to notes painted", \
     data using ($1/1048576):3 with linespoints lw 2 title "floor: bare QPlainTextEdit::setPlainText, shown and painted", \
     data using ($1/1048576):4 with linespoints lw 2 title "floor: read and decode alone"
