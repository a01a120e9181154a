/* QX_READ.COM: a flat image loaded by DOS at PSP:0100h.
 *
 * Two segments, each within 64 KB, as a real-mode CPU checks them:
 *   code  CS = the PSP:  0100h .text (the start-up first) .. __code_end
 *   data  DS = SS = ES = the PSP + __data_para paragraphs, the first paragraph after the code:
 *         0000h..000Fh  unused, so that no object has the address 0
 *         0010h         .rodata .data (from the file), .bss (cleared by the start-up)
 *         __stack_bottom .. __stack_top   the stack, growing down
 *         __heap_start .. 10000h          the heap: the text buffer
 * The start-up asks DOS for __paras_full paragraphs from the PSP, or for __paras_min (no
 * heap) when DOS has no more: mem_calloc then fails.
 */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

HEAP_SIZE = 60000;       /* the text buffer */
STACK_SIZE_MIN = 2560;   /* the deepest measured use and a margin for interrupt handlers */

SECTIONS
{
  .text 0x100 : AT(0x100)
  {
    KEEP(*(.startup))
    *(.text .text.*)
    *(.code_data .code_data.*)   /* constants read through CS */
  }
  __code_end = .;
  __data_para = ALIGN(__code_end, 16) / 16;

  .data 0x10 : AT(__data_para * 16 + 0x10)
  {
    *(.rodata .rodata.*)
    *(.data .data.*)
  }
  .bss (NOLOAD) :
  {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    __bss_end = .;
  }
  __stack_bottom = ALIGN(__bss_end, 16);
  __heap_start = 0x10000 - HEAP_SIZE;
  __stack_top = __heap_start;
  __paras_min = __data_para + (__stack_top + 15) / 16;
  __paras_full = __data_para + 0x1000;

  /* Static initialisers are not run here: the program has none, and must not have any (kept,
     so that the garbage collection of sections cannot hide one). */
  .init_array : { KEEP(*(.init_array .init_array.* .ctors .ctors.*)) }
  .fini_array : { KEEP(*(.fini_array .fini_array.* .dtors .dtors.*)) }

  /* Nothing that a loader would have to fill in: these must stay empty. */
  .got : { *(.got .got.plt .igot.plt) }
  .plt : { *(.plt .iplt) }
  .rel : { *(.rel.*) }

  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}

ASSERT(SIZEOF(.init_array) == 0, "QX_READ.COM: static initialisers are not allowed (no start-up runs them)")
ASSERT(SIZEOF(.fini_array) == 0, "QX_READ.COM: static destructors are not allowed")
ASSERT(SIZEOF(.got) + SIZEOF(.plt) + SIZEOF(.rel) == 0, "QX_READ.COM: the code needs a loader's tables (position-independent code?)")
ASSERT(__code_end <= 0x10000, "QX_READ.COM: the code does not fit its 64 KB segment")
ASSERT(__bss_end <= __stack_bottom, "QX_READ.COM: the data overlaps the stack")
ASSERT(__stack_top - __stack_bottom >= STACK_SIZE_MIN, "QX_READ.COM: data and bss leave less than STACK_SIZE_MIN bytes of stack beside the 60000-byte heap")
ASSERT(__heap_start % 16 == 0, "QX_READ.COM: the heap is not paragraph aligned")
ASSERT(LOADADDR(.data) >= __code_end, "QX_READ.COM: the data overlaps the code in the file")
ASSERT(LOADADDR(.data) + SIZEOF(.data) <= 0xFFFE, "QX_READ.COM: the file is larger than DOS loads as a .COM (65278 bytes)")
