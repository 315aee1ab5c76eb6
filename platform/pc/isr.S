# The IDE interrupt handlers. They run on the interrupted code's stack with
# whatever DS it had, so each saves what it touches and takes the program's DS
# from pc_data_seg, the word the start-up leaves in the code segment. 16-bit
# operations only: the upper halves of the 32-bit registers are never touched.

	.code16
	.section .note.GNU-stack, "", @progbits
	.section .text.isr_ide, "ax", @progbits

# IDE channel handler. While the program owns the interrupt (cdrom_int == 1) it
# records it and acknowledges both controllers in the channel's order; otherwise
# the interrupt goes to the handler the vector held before, entered as the
# processor enters it (flags, then a far call), or is acknowledged when there was
# none (a null vector would crash the machine).
.macro IDE_HANDLER name, saved, first_eoi, second_eoi
	.globl	\name
\name:
	pushw	%ds
	pushw	%ax
	movw	%cs:pc_data_seg, %ax
	movw	%ax, %ds
	cmpb	$1, cdrom_int
	jne	1f
	movb	$1, cdrom_int_flag
	jmp	2f
1:	movw	\saved, %ax
	orw	\saved + 2, %ax
	jz	2f
	pushfw
	lcallw	*\saved
	jmp	3f
2:	movb	$0x20, %al			# non-specific end of interrupt
	outb	%al, $\first_eoi
	outb	%al, $\second_eoi
3:	popw	%ax
	popw	%ds
	iretw
.endm

	IDE_HANDLER pc_ide_1st_isr, save_1st_irq, 0xA0, 0x20
	IDE_HANDLER pc_ide_2nd_isr, save_2nd_irq, 0x20, 0xA0

# The program's data segment, kept where a handler can find it with any DS: in
# the code segment, in a section of its own, so that a program without the
# handlers links without them.
	.section .text.pc_data_seg, "ax", @progbits
	.globl	pc_data_seg
pc_data_seg:
	.word	0
