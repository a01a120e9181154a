; Start-up of QX_READ.COM: the processor, memory, segments, stack, .bss, the FPU, the break
; hooks; then dos_main (dos/entry.cpp) and the exit status through INT 21h AH=4Ch.
;
; The program is 386 code with 387 arithmetic. Before the first instruction that an 8086 or a
; 286 cannot run, and before anything is changed, the start-up asks for a 386 (FLAGS bits
; 12-15: always set on an 8086, always clear in real mode on a 286, free on a 386) and for an
; FPU (FNINIT, then FNSTSW writes a status word of 0 only when there is one). Without them it
; says which is missing, on one line, and ends with status 1. Built with QX_CPU_CHECK_FAILS
; set to 386 or 387, the test build takes that way as if the check had failed.
;
; The .COM is loaded at PSP:0100h with CS = DS = ES = SS = the PSP. The code stays in that
; segment; the data, the stack and the heap that holds the text buffer get a 64 KB segment
; of their own right after the code (dos/qx_read.ld lays both out): g++ -m16 code takes
; DS = ES = SS, so the start-up sets all three to it. ESP's upper half is 0, so 32-bit
; addresses and SP agree.
;
; Ctrl-C (INT 23h, raised by DOS) and Ctrl-Break (INT 1Bh, raised by the BIOS keyboard
; handler) only set a flag that break_pressed() (dos/services.cpp) reports: reception then
; ends through the program's normal shutdown, which puts the timer and vector 08h back. A critical error (INT
; 24h) fails the DOS call that met it. All three vectors are put back before the program
; ends.

BITS 16

extern __data_para                      ; the data segment, in paragraphs from the PSP
extern __paras_min                      ; the block without the heap: code, data, stack
extern __paras_full                     ; the block with the heap
extern __bss_start, __bss_end
extern __stack_bottom, __stack_top
extern __heap_start
extern dos_heap_limit                   ; uint32_t, dos/services.cpp
extern dos_main                         ; int dos_main(void), dos/entry.cpp

global _start
global dos_break_flag                   ; uint8_t dos_break_flag(void): INT 23h or 1Bh came
global dos_note_break                   ; void dos_note_break(void): Ctrl-C read as a key
global dos_stack_paint                  ; the byte the unused stack holds (its address)

PSP_MEMORY_TOP  equ 02h                 ; PSP word: the segment past the program's block
STACK_PAINT     equ 0A5h
dos_stack_paint equ STACK_PAINT
EXIT_NO_MEMORY  equ 4
EXIT_NO_CPU     equ 1
FLAGS_HIGH      equ 0F000h              ; FLAGS bits 12-15: IOPL, NT and bit 15

section .startup progbits alloc exec nowrite align=1

_start:
        CPU     8086
        cld
        pushf                           ; FLAGS as they came, put back after the test
        pushf
        pop     ax
        and     ax, ~FLAGS_HIGH         ; bits 12-15 cleared: an 8086 sets them again
        push    ax
        popf
        pushf
        pop     ax
        and     ax, FLAGS_HIGH
        cmp     ax, FLAGS_HIGH
        je      .no_386
        pushf
        pop     ax
        or      ax, FLAGS_HIGH          ; bits 12-15 set: a 286 in real mode clears them again
        push    ax
        popf
        pushf
        pop     ax
        test    ax, FLAGS_HIGH
        jz      .no_386
%ifidn QX_CPU_CHECK_FAILS, 386
        jmp     .no_386
%endif
        fninit
        mov     word [cs:cpu_probe], 5A5Ah
        fnstsw  [cs:cpu_probe]
        cmp     word [cs:cpu_probe], 0
        jne     .no_fpu
%ifidn QX_CPU_CHECK_FAILS, 387
        jmp     .no_fpu
%endif
        jmp     .cpu_ok
.no_386:
        mov     dx, err_no_386
        jmp     .refuse
.no_fpu:
        mov     dx, err_no_387
.refuse:
        mov     ah, 09h
        int     21h
        mov     ax, 4C00h + EXIT_NO_CPU
        int     21h
.cpu_ok:
        popf
        CPU     386
        ; Enough memory for code, data and stack? The block DOS gave runs from the PSP to
        ; the segment in PSP:0002h.
        mov     ax, [PSP_MEMORY_TOP]
        mov     bx, cs
        sub     ax, bx
        cmp     ax, __paras_min
        jb      no_memory

        ; The data segment, its stack, .bss cleared, the stack painted.
        mov     ax, cs
        add     ax, __data_para
        cli
        mov     ss, ax
        mov     esp, __stack_top
        sti
        mov     ds, ax
        mov     es, ax
        mov     di, __bss_start
        mov     cx, __bss_end
        sub     cx, di
        xor     al, al
        rep     stosb
        mov     di, __stack_bottom
        mov     cx, sp
        sub     cx, di
        mov     al, STACK_PAINT
        rep     stosb

        ; The block cut to what the program takes (INT 21h AH=4Ah, ES = the PSP): with the
        ; heap when DOS has room for it, else without (the text buffer then cannot be had).
        push    cs
        pop     es
        mov     bx, __paras_full
        mov     ah, 4Ah
        int     21h
        jnc     .heap
        mov     bx, __paras_min
        mov     ah, 4Ah
        int     21h
        mov     eax, __heap_start
        jmp     .limit
.heap:
        mov     eax, 10000h
.limit:
        push    ds
        pop     es
        mov     [dos_heap_limit], eax

        ; The break hooks and the critical error handler.
        mov     ax, 3523h
        int     21h
        mov     [cs:old_23h], bx
        mov     [cs:old_23h + 2], es
        mov     ax, 351Bh
        int     21h
        mov     [cs:old_1bh], bx
        mov     [cs:old_1bh + 2], es
        mov     ax, 3524h
        int     21h
        mov     [cs:old_24h], bx
        mov     [cs:old_24h + 2], es
        push    ds
        pop     es
        push    ds
        push    cs
        pop     ds
        mov     dx, on_break
        mov     ax, 2523h
        int     21h
        mov     ax, 251Bh
        int     21h
        mov     dx, on_critical_error
        mov     ax, 2524h
        int     21h
        pop     ds

        call    dword dos_main          ; a 32-bit near call, as g++ -m16 code returns
        push    ax

        push    ds
        lds     dx, [cs:old_24h]
        mov     ax, 2524h
        int     21h
        lds     dx, [cs:old_1bh]
        mov     ax, 251Bh
        int     21h
        lds     dx, [cs:old_23h]
        mov     ax, 2523h
        int     21h
        pop     ds

        pop     ax
        mov     ah, 4Ch
        int     21h

; Not even the code, data and stack fit: the program's own message, its status.
no_memory:
        mov     dx, err_no_memory
        mov     ah, 09h
        int     21h
        mov     ax, 4C00h + EXIT_NO_MEMORY
        int     21h

; INT 23h and INT 1Bh: note the break and go on (IRET: DOS carries on with its call).
on_break:
        mov     byte [cs:break_flag], 1
        iret

dos_note_break:
        mov     byte [cs:break_flag], 1
        o32 ret

; INT 24h: a disk that is not ready or write-protected fails the DOS call (AL = 3), which
; then reports its error to the program, instead of DOS's "Abort, Retry, Fail?" ending the
; program with the break hooks still in place.
on_critical_error:
        mov     al, 3
        iret

dos_break_flag:
        movzx   eax, byte [cs:break_flag]
        o32 ret

cpu_probe:      dw 0                    ; the FPU's status word, when there is an FPU
old_23h:        dw 0, 0
old_1bh:        dw 0, 0
old_24h:        dw 0, 0
break_flag:     db 0

; "Нужен процессор 386 или выше" (a 386 or later is needed), CR LF, in code page 866.
err_no_386:     db 8Dh, 0E3h, 0A6h, 0A5h, 0ADh, ' ', 0AFh, 0E0h, 0AEh, 0E6h, 0A5h, 0E1h, 0E1h, 0AEh
                db 0E0h, ' 386 ', 0A8h, 0ABh, 0A8h, ' ', 0A2h, 0EBh, 0E8h, 0A5h, 13, 10, '$'
; "Нужен математический сопроцессор 387" (a 387 maths coprocessor is needed), CR LF.
err_no_387:     db 8Dh, 0E3h, 0A6h, 0A5h, 0ADh, ' ', 0ACh, 0A0h, 0E2h, 0A5h, 0ACh, 0A0h, 0E2h, 0A8h
                db 0E7h, 0A5h, 0E1h, 0AAh, 0A8h, 0A9h, ' ', 0E1h, 0AEh, 0AFh, 0E0h, 0AEh, 0E6h, 0A5h
                db 0E1h, 0E1h, 0AEh, 0E0h, ' 387', 13, 10, '$'

; "Недостаточно памяти", CR LF, in code page 866, ended for INT 21h AH=09h.
err_no_memory:  db 8Dh, 0A5h, 0A4h, 0AEh, 0E1h, 0E2h, 0A0h, 0E2h, 0AEh, 0E7h, 0ADh, 0AEh, ' '
                db 0AFh, 0A0h, 0ACh, 0EFh, 0E2h, 0A8h, 13, 10, '$'

section .note.GNU-stack noalloc noexec nowrite progbits
