/* A DOS MZ executable in the small layout: the code segment (CS) at the start of
   the image, the data segment (DS = ES = SS) right after it, both from offset 0,
   no relocations. The 32-byte header is written here from the section sizes. The
   load size covers only the image, so data appended to the file (a firmware
   package) stays on disk. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_SIZE = 6144;

SECTIONS
{
  .mz 0 : AT(0)
  {
    SHORT(0x5A4D)                       /* "MZ" */
    SHORT(__file_size % 512)            /* bytes in the last page */
    SHORT((__file_size + 511) / 512)    /* pages, header included */
    SHORT(0)                            /* relocations */
    SHORT(2)                            /* header size in paragraphs */
    SHORT(__extra_paras)                /* memory needed past the image */
    SHORT(__extra_paras)                /* and no more: DOS keeps the rest free */
    SHORT(__code_paras)                 /* SS: the data segment */
    SHORT(__stack_top)                  /* SP */
    SHORT(0)                            /* checksum, unused */
    SHORT(_start)                       /* IP */
    SHORT(0)                            /* CS: the start of the image */
    SHORT(0x1C)                         /* relocation table: empty */
    SHORT(0)                            /* overlay number */
    LONG(0)                             /* up to the paragraph */
  }

  .text 0 : AT(32)
  {
    KEEP(*(.text.entry))
    *(.text .text.*)
    . = ALIGN(16);
  }
  __code_size = SIZEOF(.text);
  __code_paras = __code_size / 16;

  .data 0 : AT(32 + __code_size)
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
  __data_image_size = SIZEOF(.data);
  __file_size = 32 + __code_size + __data_image_size;

  .bss (NOLOAD) : ALIGN(2)
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
    . += STACK_SIZE;
    __stack_top = .;
  }
  __extra_paras = (__stack_top - __data_image_size + 15) / 16;

  ASSERT(__code_size <= 0x10000, "the code segment passes 64 KB")
  ASSERT(__stack_top <= 0xFFF0, "the data segment (data, bss and stack) passes 64 KB")

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu.*) }
}
