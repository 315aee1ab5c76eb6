/* The boot program: a flat image that the boot sector loads at 1000:0000. The
   small layout of the DOS build: the code segment (CS) first, the data segment
   (DS = ES = SS) right after it, both from offset 0. The bss and the stack
   follow in memory, not in the file; past them lies the memory that holds the
   files the run reads. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_SIZE = 6144;

SECTIONS
{
  .text 0 : AT(0)
  {
    KEEP(*(.text.entry))
    *(.text .text.*)
    . = ALIGN(16);
  }
  __code_size = SIZEOF(.text);
  __code_paras = __code_size / 16;

  .data 0 : AT(__code_size)
  {
    /* Nothing lives at offset 0: its address would equal nullptr. */
    LONG(0x574E5752) LONG(0x574E5752)
    *(.rodata .rodata.*)
    *(.data .data.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  }
  __file_size = __code_size + SIZEOF(.data);

  .bss (NOLOAD) : ALIGN(2)
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
    . += STACK_SIZE;
    . = ALIGN(16);
    __stack_top = .;
  }

  ASSERT(__code_size <= 0x10000, "the code segment passes 64 KB")
  ASSERT(__stack_top <= 0xFFF0, "the data segment (data, bss and stack) passes 64 KB")
  ASSERT(__file_size < 0x10000, "RWFLASH.SYS reaches 64 KB, more than the boot sector loads")

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu.*) }
}
