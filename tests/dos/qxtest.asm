; QXTEST.COM: sets up DOSBox's machine for one test of QX_READ.COM, or checks it afterwards.
; The first letter of the command tail says what to do, a number may follow:
;   L      LPT1 at 378h, one printer port (the BIOS data area's LPT1 word and equipment word)
;   H      LPT1 at 3BCh (a monochrome adapter's port), one printer port
;   N      no printer port (equipment word bits 14 and 15 cleared)
;   V      keep the INT 08h vector in force now (in the intra-application area 0040:00F0h)
;   C      check the clock: vector 08h is the one V kept (else status 1), and the BIOS tick
;          count advances at its normal rate, 3 to 6 ticks in 0.22 s timed by the 8253's
;          channel 2 (status 2 when slower, 3 when faster)
;   E n    stay resident: the n-th keyboard status call (INT 16h AH=01h) finds ESC waiting
;   K n    stay resident: the n-th status call finds Ctrl-C waiting
;   B n    stay resident: the n-th status call is interrupted by a Ctrl-Break (INT 1Bh, as the
;          BIOS keyboard handler raises it)
;   M n    stay resident, holding on to all the memory but n KB for the next program
; Status 0 when done, 9 when the tail makes no sense.

BITS 16
ORG 100h

BDA_SEGMENT     equ 40h
BDA_LPT1        equ 08h
BDA_EQUIPMENT   equ 10h
BDA_TICKS       equ 6Ch
ICA_VECTOR      equ 0F0h
PRINTERS_MASK   equ 0C000h
ONE_PRINTER     equ 4000h
PIT_CHANNEL2    equ 42h
PIT_CONTROL     equ 43h
SYSTEM_CONTROL  equ 61h
KEY_ESC         equ 011Bh
KEY_CTRL_C      equ 2E03h

        jmp     start

; --- The resident part: the INT 16h hook. ------------------------------------------------
old_16h:        dw 0, 0
calls_left:     dw 0                    ; status calls before the event
action:         db 0                    ; 'E', 'K' or 'B'
pending:        dw 0                    ; the key waiting, 0 for none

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
        mov     word [cs:pending], KEY_CTRL_C
.waiting:
        mov     ax, [cs:pending]        ; not 0: ZF clear, a key is waiting
        or      ax, ax
        sti
        retf    2
.pass:
        jmp     far [cs:old_16h]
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
        cmp     al, 'M'
        je      hold_memory
        cmp     al, 'E'
        je      hook_keyboard
        cmp     al, 'K'
        je      hook_keyboard
        cmp     al, 'B'
        je      hook_keyboard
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
        xor     al, al
        jmp     quit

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
        cmp     edi, 4 * 65536          ; 0.22 s: 4 BIOS ticks at 18.2 Hz
        jb      .wait
        mov     ax, [BDA_TICKS]
        sub     ax, bp
        mov     cl, al
        mov     al, 2
        cmp     cl, 3
        jb      quit
        mov     al, 3
        cmp     cl, 6
        ja      quit
        xor     al, al
        jmp     quit

read_channel2:
        mov     al, 80h                 ; latch channel 2
        out     PIT_CONTROL, al
        in      al, PIT_CHANNEL2
        mov     ah, al
        in      al, PIT_CHANNEL2
        xchg    al, ah
        ret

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
        mov     dx, (resident_end - $$ + 100h + 15) / 16
        mov     ax, 3100h
        int     21h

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

command:        db 0
number:         dw 0
