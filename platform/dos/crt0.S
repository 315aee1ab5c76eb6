# Entry of every DOS program of this project. DOS has loaded the image, set
# CS:IP from the header and SS:SP to the data segment's stack, and left DS and ES
# on the PSP. The small layout: CS is the code, DS = ES = SS the data segment.

#include "platform/pc/cpu.inc"

	.code16
	.section .note.GNU-stack, "", @progbits
	.section .text.entry, "ax", @progbits

	.globl	_start
_start:
	NEED_386 no_386
# Then the coprocessor: CR0 says whether the BIOS left x87 instructions to an
# emulator (EM).
	smsw	%ax
	testb	$0x04, %al
	jnz	no_fpu
	NEED_X87 no_fpu

	movw	%es, %bx			# the PSP, for the command line and environment
	movw	%ss, %ax
	movw	%ax, %ds
	movw	%ax, %es
	movw	%ax, %cs:pc_data_seg		# for the interrupt handlers
	movzwl	%sp, %esp			# gcc addresses the stack through ESP
	cld
	movw	$__bss_start, %di		# DOS does not clear what lies past the image
	movw	$__bss_end, %cx
	subw	%di, %cx
	xorb	%al, %al
	rep stosb
	fninit
	fldcw	x87_control
	movzwl	%bx, %eax			# dos_start(psp): first argument in EAX
	calll	dos_start			# does not return

# One line on standard output (INT 21h/09h, the text in this segment) and exit
# code 1: nothing has been hooked yet.
no_386:
	movw	$no_386_text, %dx
	jmp	refuse
no_fpu:
	movw	$no_fpu_text, %dx
refuse:
	pushw	%cs
	popw	%ds
	movb	$0x09, %ah
	int	$0x21
	movw	$0x4C01, %ax
	int	$0x21

no_386_text:
	.ascii	"This program needs a 386 or later processor.\r\n$"
no_fpu_text:
	.ascii	"This program needs a math coprocessor (387 or later).\r\n$"

	.section .rodata.x87_control, "a", @progbits
# All exceptions masked, round to nearest, 53-bit precision: the arithmetic of
# double, as the host build computes.
x87_control:
	.word	0x027F
