##
## This file is part of qx_read.
##
## qx_read is free software: you can redistribute it and/or modify it under the terms of the
## GNU General Public License as published by the Free Software Foundation, either version 3
## of the License, or (at your option) any later version.
##

'''
The serial code a telephone handset (or its add-on unit) sends on its TXD line to the
unit called QX: each key is one frame of alternating runs, the first low, matched against
the handset's key code table as qx_read's program matches it.

The runs are counted in the program's ticks (the PC timer's 19.28 us, counted as 20 us)
from the samples' exact times, on one timer phase from the frame's first fall as the
program counts them. The program's phase lies a few microseconds from that fall, so where
a run lies within a tick of a window's edge (or of the 8 ms limit), it may decide
otherwise.
'''

from .pd import Decoder
