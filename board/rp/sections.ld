/* The image's sections for both chips, included by board/<chip>/memmap.ld after its MEMORY block.
   Flash: [boot2 (RP2040)] vector table, [IMAGE_DEF (RP2350)], code, read-only data, constructor
   table, then the load image of .data. RAM: .data (with the functions that run from RAM while the
   flash is busy), .bss, the heap up to the stack's reserve, the stack at the top. */

ENTRY(debug_entry)

/* The least the stack may have; the heap stops below it. Sized from the worst case that
   `zeb-image check` computes in every build (docs/stack.md), which must stay within half of it. */
__stack_size = 8K;

SECTIONS
{
  .boot2 :
  {
    __boot2_start = .;
    KEEP(*(.boot2))
    __boot2_end = .;
  } > FLASH

  .text :
  {
    __image_start = .;
    KEEP(*(.vectors))
    KEEP(*(.image_def))
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > FLASH

  .init_array :
  {
    PROVIDE_HIDDEN(__preinit_array_start = .);
    KEEP(*(.preinit_array))
    PROVIDE_HIDDEN(__preinit_array_end = .);
    PROVIDE_HIDDEN(__init_array_start = .);
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    PROVIDE_HIDDEN(__init_array_end = .);
    . = ALIGN(4);
  } > FLASH

  /* Unwinding tables that the C library's objects may carry (nothing unwinds: no exceptions). */
  .ARM.exidx :
  {
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
  } > FLASH

  .data :
  {
    . = ALIGN(4);
    __data_start = .;
    *(.ramfunc .ramfunc.*)
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  } > RAM AT > FLASH
  __data_load = LOADADDR(.data);
  __image_end = LOADADDR(.data) + SIZEOF(.data);

  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > RAM

  .heap (NOLOAD) :
  {
    . = ALIGN(8);
    __heap_start = .;
  } > RAM

  __stack_top = ORIGIN(RAM) + LENGTH(RAM);
  __stack_limit = __stack_top - __stack_size;
  __heap_limit = __stack_limit;
  ASSERT(__heap_start <= __stack_limit, "RAM budget exceeded: .data and .bss leave no room for the stack")

  /* Exit-time code never runs. */
  /DISCARD/ :
  {
    *(.fini_array*)
    *(.fini)
  }
}
