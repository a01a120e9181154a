; QX_TMR for real-mode DOS: the tick counter interrupt handler and the routines that save,
; install and restore vector 08h and tell the handler where the counter is.
;
; The two far pointers live in this module's code segment, offset first, then segment: the
; handler finds them through CS whatever DS the interrupted code had.
;
; The routines are called from the program's C++ code, built with g++ -m16: a near call with
; a 32-bit return address (so each returns with o32 ret), arguments in 32-bit stack slots
; above it, EBX, ESI, EDI, EBP and the segment registers kept.

BITS 16

section .text.qx_tmr progbits alloc exec nowrite align=2

global _Z13SAVE_OLD_VECTv               ; void SAVE_OLD_VECT(void)
global _Z7SET_NEWv                      ; void SET_NEW(void)
global _Z11RESTORE_OLDv                 ; void RESTORE_OLD(void)
global _Z8SET_VARStt                    ; void SET_VARS(uint16_t TCSEGMENT, uint16_t TCOFFSET)
global _Z7NEW_08Hv                      ; the handler: entered only through vector 08h
global OLD_08H                          ; FarPtr OLD_08H (in the code segment)
global ADRES_CNT                        ; FarPtr ADRES_CNT (in the code segment)
global dos_timer_starved                ; uint8_t dos_timer_starved(void) (dos/dos.h)

TIMER_VECTOR    equ 08h
PIC_COMMAND     equ 20h
END_OF_INTERRUPT equ 20h
PIT_CHANNEL0    equ 40h
PIT_CONTROL     equ 43h
SLOW_CONTROL    equ 36h                 ; RestoreTimer's: channel 0, low then high byte, mode 3
SLOW_COUNT_BYTE equ 0FFh                ; and its count, 65535, a byte at a time
; The watch (see STARVED_08H): a BIOS tick at which the counter has stopped at FFFFh with
; fewer than MIN_PASSES idle passes since the last one is stalled (an idle pass took longer
; than the longest first run of a key, 6.7 ms, so no frame can be measured), and at
; STALL_TICKS stalled ticks in a row (about a second) the capture loop is starved.
MIN_PASSES      equ 8
STALL_TICKS     equ 18
; The divisor SetTimer (hw/timer.cpp) gives channel 0 for the 20 us tick: 1193180 / 50000,
; truncated.
FAST_DIVISOR    equ 23

OLD_08H:        dw 0, 0                 ; the INT 08h vector in force at SAVE_OLD_VECT
ADRES_CNT:      dw 0, 0                 ; the far address of the tick counter
BIOS_CLOCKS:    dw 0                    ; 8253 clocks since the last BIOS tick, modulo 65536
HANDLER:        dw _Z7NEW_08Hv          ; the handler SET_NEW installs (STARVED_08H once starved)
PASSES:         db 0                    ; idle passes (SET_NEW) since the last BIOS tick, to 8
STALLED:        db 0                    ; stalled BIOS ticks in a row
STARVED:        db 0                    ; 1 once the watch has put the slow rate back

; Runs about 51 900 times a second while the fast tick runs (an idle line and frames). 15 instructions on the way
; through (14 when the counter already holds FFFFh): three pushes, the far pointer, the
; compare, the branch, the increment, the BIOS clock's add and branch, the end of interrupt
; (two), three pops and IRET. The CPU has saved FLAGS, CS and IP; the handler changes AX, BX
; and DS only. On a 386 in real mode that is about 125 clocks with the interrupt's own entry
; (37) and IRET (22): some 3.8 us at 33 MHz, 20 % of the CPU at the fast tick. In DOSBox,
; which counts about one cycle an instruction, each interrupt takes some 16 cycles, some 830
; of its default 3000 a millisecond.
;
; The time of day: each fast interrupt stands for FAST_DIVISOR clocks of the 8253, which
; BIOS_CLOCKS adds up modulo 65536. When the sum wraps, the 65536 clocks of one BIOS tick have
; passed, and that interrupt goes on to the routine that vector 08h named before (the BIOS's,
; or a resident program's ahead of it): the BIOS counts its tick, runs INT 1Ch and the floppy
; motor's time-out, and sends the end of interrupt itself. So the PC's clock keeps time while
; the fast tick runs.
_Z7NEW_08Hv:
        push    ax
        push    bx
        push    ds
        lds     bx, [cs:ADRES_CNT]
        cmp     word [bx], 0FFFFh       ; the counter stops at 65535
        je      .counted
        inc     word [bx]
.counted:
        add     word [cs:BIOS_CLOCKS], FAST_DIVISOR
        jc      .bios_tick
        mov     al, END_OF_INTERRUPT    ; non-specific end of interrupt to the 8259
        out     PIC_COMMAND, al
        pop     ds
        pop     bx
        pop     ax
        iret
.bios_tick:
        cmp     word [bx], 0FFFFh       ; the watch: see STARVED_08H
        jne     .getting_on
        cmp     byte [cs:PASSES], MIN_PASSES
        jae     .getting_on
        inc     byte [cs:STALLED]
        cmp     byte [cs:STALLED], STALL_TICKS
        jae     .starved
        jmp     .watched
.getting_on:
        mov     byte [cs:STALLED], 0
.watched:
        mov     byte [cs:PASSES], 0
.pass_on:
        pop     ds
        pop     bx
        pop     ax
        jmp     far [cs:OLD_08H]        ; its IRET returns to the interrupted code
.starved:
        mov     byte [cs:STARVED], 1
        mov     word [cs:HANDLER], STARVED_08H
        xor     ax, ax                  ; vector 08h := STARVED_08H (interrupts are off)
        mov     ds, ax
        mov     word [TIMER_VECTOR * 4], STARVED_08H
        mov     [TIMER_VECTOR * 4 + 2], cs
        call    slow_rate
        jmp     .pass_on

; The watch on a machine too slow for the fast tick. Where the handler alone takes about as
; much time as there is between two fast interrupts (in DOSBox below some 850 cycles a
; millisecond), the capture loop hardly runs again, or never: no key, no Ctrl-C, no end. The
; loop shows that it gets on in two ways the handler can see at no cost of its own: an idle
; pass calls SET_NEW, and a frame's measurement or the wait after a line fault sets the
; counter to 0 far more often than every 65535 interrupts. So once a BIOS tick, on the way
; that passes it on, the handler looks: with the counter stopped at FFFFh (idle, or a loop
; that no longer gets to zero it) and fewer than MIN_PASSES idle passes since the last tick,
; the tick is stalled. At STALL_TICKS stalled ticks in a row the loop is starved: the handler
; puts the slow rate back and from then on STARVED_08H answers the timer. The DOS services
; report it as a break (break_pressed), so reception ends through the normal shutdown, and
; the program's entry says why (dos/entry.cpp). The fast way through costs nothing more.
;
; STARVED_08H: every interrupt is a BIOS tick again and goes on to the BIOS; the counter is
; held at FFFFh, so that a frame being measured ends at the loop's next look at it; and the
; slow rate is written again, should a fast one have been written since.
STARVED_08H:
        push    ax
        push    bx
        push    ds
        lds     bx, [cs:ADRES_CNT]
        mov     word [bx], 0FFFFh
        call    slow_rate
        pop     ds
        pop     bx
        pop     ax
        jmp     far [cs:OLD_08H]

; Channel 0 at the slow rate, as RestoreTimer sets it. Changes AL.
slow_rate:
        mov     al, SLOW_CONTROL
        out     PIT_CONTROL, al
        mov     al, SLOW_COUNT_BYTE
        out     PIT_CHANNEL0, al
        out     PIT_CHANNEL0, al
        ret

; INT 21h AH=35h: the vector in force comes back in ES:BX.
_Z13SAVE_OLD_VECTv:
        push    es
        push    ebx
        mov     ax, 3500h + TIMER_VECTOR
        int     21h
        mov     [cs:OLD_08H], bx
        mov     [cs:OLD_08H + 2], es
        pop     ebx
        pop     es
        o32 ret

; INT 21h AH=25h: vector 08h := DS:DX, here CS:NEW_08H (STARVED_08H once starved). Called on
; every idle pass of the capture loop, which the watch counts. When the vector names the
; handler already, the call would change nothing and DOS is not asked: an idle pass then takes
; no DOS call, however slow resident programs hooked into INT 21h make DOS (and the later a
; pass sees a frame begin, the shorter the frame's first run is measured).
_Z7SET_NEWv:
        cmp     byte [cs:PASSES], MIN_PASSES
        jae     .counted
        inc     byte [cs:PASSES]
.counted:
        push    ds
        xor     ax, ax                  ; vector 08h names the handler already?
        mov     ds, ax
        mov     dx, [cs:HANDLER]
        cmp     [TIMER_VECTOR * 4], dx
        jne     .set
        mov     ax, cs
        cmp     [TIMER_VECTOR * 4 + 2], ax
        je      .done
.set:
        mov     ax, cs
        mov     ds, ax
        mov     ax, 2500h + TIMER_VECTOR
        int     21h
.done:
        pop     ds
        o32 ret

; INT 21h AH=25h with DS:DX loaded from OLD_08H.
_Z11RESTORE_OLDv:
        push    ds
        lds     dx, [cs:OLD_08H]
        mov     ax, 2500h + TIMER_VECTOR
        int     21h
        pop     ds
        o32 ret

; The stack: [esp] the return address, [esp+4] TCSEGMENT, [esp+8] TCOFFSET.
_Z8SET_VARStt:
        mov     ax, [esp + 8]
        mov     [cs:ADRES_CNT], ax
        mov     ax, [esp + 4]
        mov     [cs:ADRES_CNT + 2], ax
        o32 ret

dos_timer_starved:
        movzx   eax, byte [cs:STARVED]
        o32 ret

section .note.GNU-stack noalloc noexec nowrite progbits
