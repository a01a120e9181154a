; QXTEST.COM: sets up DOSBox's machine for one test of QX_READ.COM, or checks it afterwards.
; The first letter of the command tail says what to do, a number may follow:
;   L      LPT1 at 378h, one printer port (the BIOS data area's LPT1 word and equipment word)
;   H      LPT1 at 3BCh (a monochrome adapter's port), one printer port
;   N      no printer port (equipment word bits 14 and 15 cleared)
;   V      keep the INT 08h vector in force now (in the intra-application area 0040:00F0h),
;          and show the vectors a DOS program may take over: 08h, 1Bh, 23h and 24h, each as
;          SSSS:OOOO on a line
;   C      check the clock: vector 08h is the one V kept (else status 1), and the BIOS tick
;          count advances at its normal rate, 182 ticks in 10 s timed by the 8253's channel 2,
;          within 2 % (status 2 when slower, 3 when faster); shows the ticks counted
;   T      the time of day against the CMOS clock: at the first edge of a CMOS second, the
;          BIOS tick count and the CMOS time in seconds since midnight, both in hexadecimal
;   E n    stay resident: the n-th keyboard status call (INT 16h AH=01h) finds ESC waiting
;   K n    stay resident: the n-th status call finds Ctrl-C waiting
;   B n    stay resident: the n-th status call is interrupted by a Ctrl-Break (INT 1Bh, as the
;          BIOS keyboard handler raises it)
;   Q n    stay resident: at the n-th BIOS tick (INT 1Ch) from now a Ctrl-C is typed, that is,
;          put in the BIOS keyboard buffer
;   X n    stay resident: at the n-th BIOS tick from now Ctrl-Break is pressed: INT 1Bh, and
;          0000h in the BIOS keyboard buffer, as the BIOS keyboard handler does it
;   Y      check that the BIOS keyboard buffer is empty (status 7 when a key waits there)
;   D n    stay resident: at the n-th status call a disk error is reported (INT 24h, as DOS
;          calls it for a write-protected disk), the answer kept at 0040:00F4h, and ESC waits
;   F      check that the answer D kept was "fail the call" (3; status 8 otherwise)
;   M n    stay resident, holding on to all the memory but n KB for the next program
;   A n    stay resident: at the n-th BIOS tick from now ESC is typed (put in the buffer)
;   S n m  stay resident: every INT 21h call loops n times (interrupts on) before DOS has it,
;          and every INT 1Ch m times (as the BIOS calls it: interrupts off), as slow resident
;          programs hooked there do; m 0 leaves INT 1Ch alone
;   R      check the BIOS clock's rate while the program ran: the ticks and channel 2's clocks
;          between two tick edges that E's hook saw (from its 100th status call on, so that
;          the program's fast tick runs), shown in hexadecimal; status 6 when the ticks are
;          off the clocks' count by more than 0.5 %, or fewer than 20 were seen
;   P n    wait for an edge of the BIOS tick, then n * 100 clocks of channel 2: a program
;          started next starts at that phase of the tick; n is kept at 0040:00F6h too, where
;          the test build QXPLAY.COM finds how many clocks to add to each idle stretch of its
;          line (so that its frames begin at other points of the idle passes as well)
; Status 0 when done, 9 when the tail makes no sense.

BITS 16
ORG 100h

BDA_SEGMENT     equ 40h
BDA_LPT1        equ 08h
BDA_EQUIPMENT   equ 10h
BDA_TICKS       equ 6Ch
ICA_VECTOR      equ 0F0h
ICA_ANSWER      equ 0F4h
ICA_PHASE       equ 0F6h                ; word: P's number, for QXPLAY
ICA_RATE_TICKS  equ 0F8h                ; word: BIOS ticks E's hook timed
ICA_RATE_CLOCKS equ 0FAh                ; dword: channel 2 clocks over those ticks
RATE_AFTER      equ 100                 ; status calls before the rate is timed
RATE_SEEN_MIN   equ 20                  ; ticks the rate check needs
PRINTERS_MASK   equ 0C000h
ONE_PRINTER     equ 4000h
PIT_CHANNEL2    equ 42h
PIT_CONTROL     equ 43h
SYSTEM_CONTROL  equ 61h
CMOS_INDEX      equ 70h
CMOS_DATA       equ 71h
CMOS_SECONDS    equ 00h
CMOS_MINUTES    equ 02h
CMOS_HOURS      equ 04h
CMOS_STATUS_A   equ 0Ah
CMOS_STATUS_B   equ 0Bh
CMOS_UPDATING   equ 80h                 ; status A: an update is under way
CMOS_BINARY     equ 04h                 ; status B: binary, not BCD
; The rate check: 10 s of channel 2's clocks, in which the BIOS counts 182.07 ticks at
; 1 193 182 / 65 536 Hz; 2 % either way.
RATE_CLOCKS     equ 11931820
RATE_TICKS_MIN  equ 179
RATE_TICKS_MAX  equ 185
KEY_ESC         equ 011Bh
KEY_CTRL_C      equ 2E03h
PHASE_CLOCKS    equ 100                 ; channel 2 clocks per unit of P's number

        jmp     start

; --- The resident part: the INT 16h hook. ------------------------------------------------
old_16h:        dw 0, 0
calls_left:     dw 0                    ; status calls before the event
action:         db 0                    ; 'E', 'K' or 'B'
pending:        dw 0                    ; the key waiting, 0 for none
; The BIOS clock's rate, timed on the status calls before the event (see R).
rate_calls:     dw 0                    ; status calls seen
rate_state:     db 0                    ; 0: not timing, 1: channel 2 runs, 2: from an edge on
rate_count:     dw 0                    ; channel 2's count at the last call
rate_ticks:     dw 0                    ; the BIOS ticks at the last call
rate_first:     dw 0                    ; the BIOS ticks at the first edge
rate_clocks:    dd 0                    ; channel 2 clocks since the first edge

on_int16:
        cmp     ah, 01h
        je      .status
        cmp     ah, 00h
        jne     .pass
        cmp     word [cs:pending], 0
        je      .pass
        mov     ax, [cs:pending]        ; the key is read: gone
        mov     word [cs:pending], 0
        iret
.status:
        cmp     word [cs:pending], 0
        jne     .waiting
        cmp     word [cs:calls_left], 0
        je      .pass
        call    time_rate
        dec     word [cs:calls_left]
        jnz     .pass
        cmp     byte [cs:action], 'B'
        jne     .key
        int     1Bh
        jmp     .pass
.key:
        mov     word [cs:pending], KEY_ESC
        cmp     byte [cs:action], 'E'
        je      .waiting
        cmp     byte [cs:action], 'D'
        jne     .ctrl_c
        push    ds
        push    di
        mov     ax, 0100h               ; a write, on drive A:
        mov     di, 0000h               ; write-protected
        int     24h
        push    BDA_SEGMENT
        pop     ds
        mov     [ICA_ANSWER], al
        pop     di
        pop     ds
        jmp     .waiting
.ctrl_c:
        mov     word [cs:pending], KEY_CTRL_C
.waiting:
        mov     ax, [cs:pending]        ; not 0: ZF clear, a key is waiting
        or      ax, ax
        sti
        retf    2
.pass:
        jmp     far [cs:old_16h]

; From the RATE_AFTER-th status call on: channel 2 as a free-running clock, its clocks added
; up from the first edge of the BIOS tick on, and at every later edge the ticks and clocks
; since the first kept in the ICA. (The calls come far more often than once in the 65536
; clocks of channel 2's count.)
time_rate:
        push    eax
        push    bx
        push    ds
        push    BDA_SEGMENT
        pop     ds
        cmp     byte [cs:rate_state], 0
        jne     .timing
        inc     word [cs:rate_calls]
        cmp     word [cs:rate_calls], RATE_AFTER
        jb      .done
        in      al, SYSTEM_CONTROL      ; gate on, speaker off, mode 2, count 65536
        and     al, 0FCh
        or      al, 01h
        out     SYSTEM_CONTROL, al
        mov     al, 0B4h
        out     PIT_CONTROL, al
        xor     al, al
        out     PIT_CHANNEL2, al
        out     PIT_CHANNEL2, al
        call    read_channel2
        mov     [cs:rate_count], ax
        mov     ax, [BDA_TICKS]
        mov     [cs:rate_ticks], ax
        mov     byte [cs:rate_state], 1
        jmp     .done
.timing:
        call    read_channel2
        mov     bx, [cs:rate_count]
        mov     [cs:rate_count], ax
        sub     bx, ax                  ; clocks since the last call (mod 65536)
        movzx   eax, bx
        add     [cs:rate_clocks], eax
        mov     ax, [BDA_TICKS]
        cmp     ax, [cs:rate_ticks]
        je      .done
        mov     [cs:rate_ticks], ax
        cmp     byte [cs:rate_state], 2
        je      .edge
        mov     byte [cs:rate_state], 2
        mov     [cs:rate_first], ax
        mov     dword [cs:rate_clocks], 0
        jmp     .done
.edge:
        sub     ax, [cs:rate_first]
        mov     [ICA_RATE_TICKS], ax
        mov     eax, [cs:rate_clocks]
        mov     [ICA_RATE_CLOCKS], eax
.done:
        pop     ds
        pop     bx
        pop     eax
        ret

read_channel2:
        mov     al, 80h                 ; latch channel 2
        out     PIT_CONTROL, al
        in      al, PIT_CHANNEL2
        mov     ah, al
        in      al, PIT_CHANNEL2
        xchg    al, ah
        ret

old_1ch:        dw 0, 0
ticks_left:     dw 0

on_int1c:
        cmp     word [cs:ticks_left], 0
        je      .pass
        dec     word [cs:ticks_left]
        jnz     .pass
        push    ax
        push    cx
        mov     cx, KEY_ESC
        cmp     byte [cs:action], 'A'
        je      .type
        mov     cx, KEY_CTRL_C
        cmp     byte [cs:action], 'X'
        jne     .type
        int     1Bh
        xor     cx, cx
.type:
        mov     ah, 05h                 ; into the BIOS keyboard buffer
        int     16h
        pop     cx
        pop     ax
.pass:
        jmp     far [cs:old_1ch]

; S: slow resident programs on INT 21h and INT 1Ch.
old_21h:        dw 0, 0
spin_21h:       dw 0
spin_1ch:       dw 0

on_slow_21h:
        sti
        push    cx
        mov     cx, [cs:spin_21h]
.spin:
        loop    .spin
        pop     cx
        jmp     far [cs:old_21h]

on_slow_1ch:
        push    cx
        mov     cx, [cs:spin_1ch]
.spin:
        loop    .spin
        pop     cx
        jmp     far [cs:old_1ch]
resident_end:

; --- The transient part. -----------------------------------------------------------------
start:
        mov     si, 81h
        call    skip_blanks
        lodsb
        and     al, 0DFh                ; upper case
        mov     [command], al
        call    skip_blanks
        call    read_number
        mov     [number], ax
        mov     al, [command]
        cmp     al, 'L'
        je      set_lpt
        cmp     al, 'H'
        je      set_lpt_3bc
        cmp     al, 'N'
        je      no_lpt
        cmp     al, 'V'
        je      keep_vector
        cmp     al, 'C'
        je      check_clock
        cmp     al, 'T'
        je      time_of_day
        cmp     al, 'M'
        je      hold_memory
        cmp     al, 'E'
        je      hook_keyboard
        cmp     al, 'K'
        je      hook_keyboard
        cmp     al, 'B'
        je      hook_keyboard
        cmp     al, 'Q'
        je      hook_ticks
        cmp     al, 'X'
        je      hook_ticks
        cmp     al, 'Y'
        je      check_keys
        cmp     al, 'D'
        je      hook_keyboard
        cmp     al, 'F'
        je      check_answer
        cmp     al, 'A'
        je      hook_ticks
        cmp     al, 'S'
        je      slow_hooks
        cmp     al, 'R'
        je      check_rate
        cmp     al, 'P'
        je      phase
        mov     al, 9
        jmp     quit

set_lpt_3bc:
        mov     bx, 3BCh
        jmp     set_lpt_at
set_lpt:
        mov     bx, 378h
set_lpt_at:
        push    BDA_SEGMENT
        pop     es
        mov     word [es:BDA_LPT1], bx
        and     word [es:BDA_EQUIPMENT], ~PRINTERS_MASK
        or      word [es:BDA_EQUIPMENT], ONE_PRINTER
        xor     al, al
        jmp     quit

no_lpt:
        push    BDA_SEGMENT
        pop     es
        and     word [es:BDA_EQUIPMENT], ~PRINTERS_MASK
        xor     al, al
        jmp     quit

keep_vector:
        mov     ax, 3508h
        int     21h
        push    BDA_SEGMENT
        pop     ds
        mov     [ICA_VECTOR], bx
        mov     [ICA_VECTOR + 2], es
        push    cs
        pop     ds
        mov     si, shown_vectors
.show:
        lodsb
        or      al, al
        jz      .shown
        mov     ah, 35h
        int     21h
        mov     ax, es
        call    put_hex_word
        mov     dl, ':'
        call    put_char
        mov     ax, bx
        call    put_hex_word
        call    put_line_end
        jmp     .show
.shown:
        xor     al, al
        jmp     quit

; At the first change of the CMOS clock's seconds: the BIOS ticks, then the CMOS time of day
; in seconds, in hexadecimal. Interrupts stay on (the BIOS keeps counting); the CMOS is read
; only while no update is under way.
time_of_day:
        sti
        call    cmos_seconds
        mov     ebp, eax
.wait:
        call    cmos_seconds
        cmp     eax, ebp
        je      .wait
        mov     esi, eax
        push    BDA_SEGMENT
        pop     es
        cli
        mov     ax, [es:BDA_TICKS + 2]
        shl     eax, 16
        mov     ax, [es:BDA_TICKS]
        sti
        call    put_hex_dword
        mov     dl, ' '
        call    put_char
        mov     eax, esi
        call    put_hex_dword
        call    put_line_end
        xor     al, al
        jmp     quit

; EAX := the CMOS time of day in seconds (hours * 3600 + minutes * 60 + seconds), read
; until two readings in a row agree: a clock whose registers follow the host's time
; (DOSBox's) can tear at a minute's end without ever showing an update under way.
cmos_seconds:
        push    edx
        call    cmos_reading
.again:
        mov     edx, eax
        call    cmos_reading
        cmp     eax, edx
        jne     .again
        pop     edx
        ret

cmos_reading:
.busy:
        mov     al, CMOS_STATUS_A
        call    cmos_read
        test    al, CMOS_UPDATING
        jnz     .busy
        mov     al, CMOS_HOURS
        call    cmos_number
        movzx   ecx, al
        imul    ecx, ecx, 3600
        mov     al, CMOS_MINUTES
        call    cmos_number
        movzx   eax, al
        imul    eax, eax, 60
        add     ecx, eax
        mov     al, CMOS_SECONDS
        call    cmos_number
        movzx   eax, al
        add     eax, ecx
        ret

; AL := CMOS register AL as a number (BCD unless status B says binary).
cmos_number:
        mov     ah, al
        mov     al, CMOS_STATUS_B
        call    cmos_read
        xchg    al, ah
        call    cmos_read
        test    ah, CMOS_BINARY
        jnz     .done
        mov     ah, al
        shr     ah, 4
        and     al, 0Fh
        aad                             ; AL := AH * 10 + AL
.done:
        ret

cmos_read:
        out     CMOS_INDEX, al
        in      al, CMOS_DATA
        ret

put_hex_dword:
        push    eax
        shr     eax, 16
        call    put_hex_word
        pop     eax
put_hex_word:
        mov     cx, 4
.digit:
        rol     ax, 4
        push    ax
        and     al, 0Fh
        add     al, '0'
        cmp     al, '9'
        jbe     .put
        add     al, 'A' - '9' - 1
.put:
        mov     dl, al
        call    put_char
        pop     ax
        loop    .digit
        ret

put_line_end:
        mov     dl, 13
        call    put_char
        mov     dl, 10
put_char:
        push    ax
        mov     ah, 02h
        int     21h
        pop     ax
        ret

check_clock:
        mov     ax, 3508h
        int     21h
        push    BDA_SEGMENT
        pop     ds
        mov     al, 1
        cmp     bx, [ICA_VECTOR]
        jne     quit
        mov     cx, es
        cmp     cx, [ICA_VECTOR + 2]
        jne     quit
        sti
        ; Channel 2 as a free-running clock: gate on, speaker off, mode 2, count 65536.
        in      al, SYSTEM_CONTROL
        and     al, 0FCh
        or      al, 01h
        out     SYSTEM_CONTROL, al
        mov     al, 0B4h
        out     PIT_CONTROL, al
        xor     al, al
        out     PIT_CHANNEL2, al
        out     PIT_CHANNEL2, al
        call    read_channel2
        mov     dx, ax                  ; the count last read
        mov     bp, [BDA_TICKS]         ; the BIOS ticks at the start
        xor     edi, edi                ; channel 2 clocks since
.wait:
        call    read_channel2
        mov     bx, dx
        sub     bx, ax                  ; clocks since the last read (mod 65536)
        mov     dx, ax
        movzx   ebx, bx
        add     edi, ebx
        cmp     edi, RATE_CLOCKS
        jb      .wait
        mov     ax, [BDA_TICKS]
        sub     ax, bp
        push    ax
        push    cs
        pop     ds
        call    put_hex_word
        call    put_line_end
        pop     cx
        mov     al, 2
        cmp     cx, RATE_TICKS_MIN
        jb      quit
        mov     al, 3
        cmp     cx, RATE_TICKS_MAX
        ja      quit
        xor     al, al
        jmp     quit

hold_memory:
        mov     bx, [2]                 ; the segment past this program's block
        mov     ax, cs
        sub     bx, ax                  ; the block's size in paragraphs
        mov     ax, [number]
        mov     cl, 6
        shl     ax, cl                  ; KB to paragraphs
        inc     ax                      ; and the next block's header
        sub     bx, ax
        jbe     bad
        mov     dx, bx
        mov     ax, 3100h
        int     21h

hook_keyboard:
        mov     ax, [number]
        or      ax, ax
        jz      bad
        mov     [calls_left], ax
        mov     al, [command]
        mov     [action], al
        mov     ax, 3516h
        int     21h
        mov     [old_16h], bx
        mov     [old_16h + 2], es
        mov     dx, on_int16
        mov     ax, 2516h
        int     21h
stay_resident:
        mov     dx, (resident_end - $$ + 100h + 15) / 16
        mov     ax, 3100h
        int     21h

hook_ticks:
        mov     ax, [number]
        or      ax, ax
        jz      bad
        mov     [ticks_left], ax
        mov     al, [command]
        mov     [action], al
        mov     ax, 351Ch
        int     21h
        mov     [old_1ch], bx
        mov     [old_1ch + 2], es
        mov     dx, on_int1c
        mov     ax, 251Ch
        int     21h
        jmp     stay_resident

; S n m: the second number follows the first.
slow_hooks:
        mov     ax, [number]
        or      ax, ax
        jz      bad
        mov     [spin_21h], ax
        call    skip_blanks
        call    read_number
        mov     [spin_1ch], ax
        mov     ax, 3521h
        int     21h
        mov     [old_21h], bx
        mov     [old_21h + 2], es
        cmp     word [spin_1ch], 0
        je      .dos
        mov     ax, 351Ch
        int     21h
        mov     [old_1ch], bx
        mov     [old_1ch + 2], es
        mov     dx, on_slow_1ch
        mov     ax, 251Ch
        int     21h
.dos:
        mov     dx, on_slow_21h
        mov     ax, 2521h
        int     21h
        jmp     stay_resident

; The ticks E's hook timed against channel 2's clocks: 65536 clocks a tick, within 0.5 %.
check_rate:
        push    BDA_SEGMENT
        pop     ds
        movzx   esi, word [ICA_RATE_TICKS]
        mov     edi, [ICA_RATE_CLOCKS]
        push    cs
        pop     ds
        mov     ax, si
        call    put_hex_word
        mov     dl, ' '
        call    put_char
        mov     eax, edi
        call    put_hex_dword
        call    put_line_end
        mov     al, 6
        cmp     esi, RATE_SEEN_MIN
        jb      quit
        mov     eax, esi
        shl     eax, 16                 ; the ticks' clocks
        sub     eax, edi
        jns     .off
        neg     eax
.off:
        mov     ecx, edi
        shr     ecx, 8                  ; 0.4 % of the clocks
        mov     ebx, edi
        shr     ebx, 10                 ; and 0.1 %
        add     ecx, ebx
        mov     al, 6
        cmp     eax, ecx
        ja      quit
        xor     al, al
        jmp     quit

; P n: from an edge of the BIOS tick, n * PHASE_CLOCKS clocks of channel 2.
phase:
        sti
        push    BDA_SEGMENT
        pop     es
        mov     ax, [number]
        mov     [es:ICA_PHASE], ax
        mov     bx, [es:BDA_TICKS]
.edge:
        cmp     bx, [es:BDA_TICKS]
        je      .edge
        in      al, SYSTEM_CONTROL
        and     al, 0FCh
        or      al, 01h
        out     SYSTEM_CONTROL, al
        mov     al, 0B4h
        out     PIT_CONTROL, al
        xor     al, al
        out     PIT_CHANNEL2, al
        out     PIT_CHANNEL2, al
        movzx   ecx, word [number]
        imul    ecx, ecx, PHASE_CLOCKS
        call    read_channel2
        mov     dx, ax
        xor     edi, edi
.wait:
        call    read_channel2
        mov     bx, dx
        sub     bx, ax
        mov     dx, ax
        movzx   ebx, bx
        add     edi, ebx
        cmp     edi, ecx
        jb      .wait
        xor     al, al
        jmp     quit

check_answer:
        push    BDA_SEGMENT
        pop     es
        mov     al, 8
        cmp     byte [es:ICA_ANSWER], 3
        jne     quit
        xor     al, al
        jmp     quit

check_keys:
        mov     ah, 01h
        int     16h
        mov     al, 7
        jnz     quit
        xor     al, al
        jmp     quit

bad:
        mov     al, 9
quit:
        mov     ah, 4Ch
        int     21h

skip_blanks:
        cmp     byte [si], ' '
        je      .next
        cmp     byte [si], 9
        jne     .done
.next:
        inc     si
        jmp     skip_blanks
.done:
        ret

; A decimal number at SI into AX (0 when there is none).
read_number:
        xor     ax, ax
.digit:
        mov     bl, [si]
        sub     bl, '0'
        cmp     bl, 9
        ja      .done
        mov     cx, 10
        mul     cx
        xor     bh, bh
        add     ax, bx
        inc     si
        jmp     .digit
.done:
        ret

shown_vectors:  db 08h, 1Bh, 23h, 24h, 0
command:        db 0
number:         dw 0
