##
## This file is part of qx_read.
##
## qx_read is free software: you can redistribute it and/or modify it under the terms of the
## GNU General Public License as published by the Free Software Foundation, either version 3
## of the License, or (at your option) any later version.
##

import struct
from fractions import Fraction
import sigrokdecode as srd
from .tables import (CLOCK_HZ, DIVISOR, DELTA_T, MS_PER_TICK, MAX_T, MAX_BITS,
    FAULT_WAIT_TICKS)
from . import table_file

class SamplerateError(Exception):
    pass

class OptionError(Exception):
    pass

def single(value):
    '''value rounded to single precision, as the program keeps a run's milliseconds.'''
    return struct.unpack('f', struct.pack('f', value))[0]

def run_ms(ticks):
    return '%1.2f' % single(ticks * MS_PER_TICK)

class Decoder(srd.Decoder):
    api_version = 3
    id = 'qx'
    name = 'QX'
    longname = 'QX handset TXD code'
    desc = 'Keys of a telephone handset\'s TXD code, as qx_read decodes them.'
    license = 'gplv3+'
    inputs = ['logic']
    outputs = []
    tags = ['Embedded/industrial']
    channels = (
        {'id': 'txd', 'name': 'TXD', 'desc': 'TXD of the handset (pin 6), high when idle'},
    )
    options = (
        {'id': 'polarity', 'desc': 'Line polarity', 'default': 'idle-high',
            'values': ('idle-high', 'idle-low')},
        {'id': 'tick', 'desc': 'Tick the runs are counted in', 'default': 'pc-timer',
            'values': ('pc-timer', 'nominal')},
        {'id': 'table', 'desc': 'Key table file (man qx-table); empty: the built-in table',
            'default': ''},
    )
    annotations = (
        ('low', 'Low run'),
        ('high', 'High run'),
        ('key', 'Key'),
        ('unknown', 'Frame matching no key'),
        ('malformed', 'Malformed frame'),
        ('end', 'End of reception'),
    )
    annotation_rows = (
        ('runs', 'Runs', (0, 1)),
        ('frames', 'Frames', (2, 3, 4, 5)),
    )

    def __init__(self):
        self.reset()

    def reset(self):
        self.samplerate = None

    def start(self):
        # An exception here fails the session (sigrok-cli ends with status 1); in decode()
        # it would only stop the decoding.
        # A value in any case, as qx_read's settings take theirs (polarity=IDLE-LOW).
        self.chosen = {}
        for option in self.options_with_values():
            value = self.options[option['id']]
            if str(value).lower() not in option['values']:
                raise OptionError("%s=%s: use %s" % (option['id'], value,
                    ' or '.join(option['values'])))
            self.chosen[option['id']] = str(value).lower()
        # The keys, matched as the program matches them: its own, or a table file's, read as
        # qx_read reads QX_TABLE (a bad one fails the session with qx_read's line).
        path = self.options['table']
        self.table = table_file.read(path) if path else table_file.builtin()
        self.out_ann = self.register(srd.OUTPUT_ANN)

    @classmethod
    def options_with_values(cls):
        return [option for option in cls.options if 'values' in option]

    def metadata(self, key, value):
        if key == srd.SRD_CONF_SAMPLERATE:
            self.samplerate = value

    def ticks(self, samples):
        '''The timer interrupts in so many samples from a frame's start: whole ticks.'''
        return samples * self.tick_den // self.tick_num

    def samples_for(self, ticks):
        '''The fewest samples from a frame's start that hold so many ticks.'''
        return -(-ticks * self.tick_num // self.tick_den)

    def wait_for(self, conditions):
        '''self.wait(conditions); False at the end of the data.

        libsigrokdecode 0.5 tells a decoder nothing when the data ends: once its session is
        ended (sigrok-cli ends it when its input is done), the wait() in progress returns
        without a result, which Python raises as SystemError. Later versions raise EOFError
        at the end of the data.'''
        try:
            self.wait(conditions)
        except (EOFError, SystemError):
            return False
        return True

    def put_run(self, start, end, level, ticks):
        ms = run_ms(ticks)
        name = 'High' if level else 'Low'
        self.put(start, end, self.out_ann, [1 if level else 0,
            ['%s %s ms, %d ticks' % (name, ms, ticks), '%s ms %d' % (ms, ticks), ms]])

    def put_frame(self, start, end, runs):
        key = self.table.match(runs)
        if key is not None:
            self.put(start, end, self.out_ann, [2, [key.shown]])
        else:
            text = '(' + ' '.join(run_ms(run) for run in runs) + ')'
            self.put(start, end, self.out_ann, [3, [text, '(?)']])

    def put_malformed(self, start, end, reason):
        self.put(start, end, self.out_ann, [4, ['? (%s)' % reason, '?']])

    def put_stuck_low(self, start, end):
        self.put(start, end, self.out_ann,
                 [5, ['End of reception: line stuck low', 'End', 'E']])

    def decode(self):
        if not self.samplerate:
            raise SamplerateError('Cannot decode without samplerate.')
        tick = Fraction(DIVISOR, CLOCK_HZ) if self.chosen['tick'] == 'pc-timer' \
            else Fraction(DELTA_T)
        samples_per_tick = Fraction(self.samplerate) * tick
        self.tick_num, self.tick_den = (samples_per_tick.numerator,
                                        samples_per_tick.denominator)
        idle = 1 if self.chosen['polarity'] == 'idle-high' else 0
        start = None  # a frame begun by a fall that ended the one before
        while True:
            if start is None:
                if not self.wait_for({0: 'l' if idle else 'h'}):
                    return
                start = self.samplenum
            # The program zeroes its tick counter at each change of level, but the timer
            # goes on from the frame's start, so each run's ticks are the interrupts between
            # its two ends on the frame's one phase.
            runs, run_start, level = [], start, 0
            frame_start, start = start, None
            counted = 0  # the ticks from the frame's start to the run's
            while True:
                # A run ends the frame (high) or is a line fault (low) once it passes MAX_T
                # ticks; the line holds its last level after the end of the data.
                over = frame_start + self.samples_for(counted + MAX_T + 1)
                ended = not self.wait_for([{0: 'e'}, {'skip': over - run_start}])
                now = over if ended else self.samplenum
                if not ended and self.matched[0]:
                    total = self.ticks(now - frame_start)
                    ticks = total - counted
                    if len(runs) > MAX_BITS:
                        # Too many runs: "?", and the fall begins the next frame at once.
                        self.put_malformed(frame_start, now, 'too many runs')
                        start = now
                        break
                    self.put_run(run_start, now, level if idle else 1 - level, ticks)
                    runs.append(ticks)
                    run_start, level, counted = now, 1 - level, total
                elif level == 0:
                    # Low for more than MAX_T ticks: a line fault; then wait for the idle level.
                    # A line still low after the fault wait ends the program's reception.
                    self.put_malformed(frame_start, now, 'line fault')
                    stuck = frame_start + self.samples_for(self.ticks(now - frame_start) +
                                                           FAULT_WAIT_TICKS)
                    if ended or not self.wait_for([{0: 'h' if idle else 'l'},
                                                   {'skip': stuck - now}]):
                        self.put_stuck_low(now, stuck)
                        return
                    if not self.matched[0]:
                        self.put_stuck_low(now, self.samplenum)
                        return
                    break
                else:
                    # High for more than MAX_T ticks: the frame is over, and decoded here.
                    self.put_frame(frame_start, now, runs)
                    if ended:
                        return
                    break
