##
## This file is part of qx_read.
##
## qx_read is free software: you can redistribute it and/or modify it under the terms of the
## GNU General Public License as published by the Free Software Foundation, either version 3
## of the License, or (at your option) any later version.
##

import struct
import sigrokdecode as srd
from .tables import (CLOCK_HZ, DIVISOR, DELTA_T, MS_PER_TICK, MAX_T, MAX_BITS,
    FAULT_WAIT_TICKS)
from . import table_file

class SamplerateError(Exception):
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
        self.out_ann = self.register(srd.OUTPUT_ANN)

    def metadata(self, key, value):
        if key == srd.SRD_CONF_SAMPLERATE:
            self.samplerate = value

    def samples_for(self, ticks):
        '''The fewest samples that hold so many ticks.'''
        samples = int(ticks * self.tick_samples)
        return samples + 1 if samples < ticks * self.tick_samples else samples

    def ticks(self, samples):
        '''The whole ticks in a run of so many samples.'''
        return int(samples / self.tick_samples)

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

    def decode(self):
        if not self.samplerate:
            raise SamplerateError('Cannot decode without samplerate.')
        # The keys, matched as the program matches them: its own, or a table file's, read as
        # qx_read reads QX_TABLE (a bad one stops the decoder with qx_read's message).
        path = self.options['table']
        self.table = table_file.read(path) if path else table_file.builtin()
        tick_s = DIVISOR / CLOCK_HZ if self.options['tick'] == 'pc-timer' else DELTA_T
        self.tick_samples = self.samplerate * tick_s
        # A run ends the frame (high) or is a line fault (low) once it passes MAX_T ticks.
        limit = self.samples_for(MAX_T + 1)
        fault_wait = self.samples_for(FAULT_WAIT_TICKS)
        idle = 1 if self.options['polarity'] == 'idle-high' else 0
        start = None  # a frame begun by a fall that ended the one before
        while True:
            if start is None:
                self.wait({0: 'l' if idle else 'h'})
                start = self.samplenum
            runs, run_start, level = [], start, 0
            frame_start, start = start, None
            while True:
                self.wait([{0: 'e'}, {'skip': limit}])
                now = self.samplenum
                if self.matched[0]:
                    ticks = self.ticks(now - run_start)
                    if len(runs) > MAX_BITS:
                        # Too many runs: "?", and the fall begins the next frame at once.
                        self.put_malformed(frame_start, now, 'too many runs')
                        start = now
                        break
                    self.put_run(run_start, now, level, ticks)
                    runs.append(ticks)
                    run_start, level = now, 1 - level
                elif level == 0:
                    # Low for more than MAX_T ticks: a line fault; then wait for the idle level.
                    # A line still low after the fault wait ends the program's reception.
                    self.put_malformed(frame_start, now, 'line fault')
                    self.wait([{0: 'h' if idle else 'l'}, {'skip': fault_wait}])
                    if not self.matched[0]:
                        self.put(now, self.samplenum, self.out_ann,
                                 [5, ['End of reception: line stuck low', 'End', 'E']])
                        return
                    break
                else:
                    # High for more than MAX_T ticks: the frame is over, and decoded here.
                    self.put_frame(frame_start, now, runs)
                    break
