# Entry of every DOS program of this project. DOS has loaded the image, set
# CS:IP from the header and SS:SP to the data segment's stack, and left DS and ES
# on the PSP. The small layout: CS is the code, DS = ES = SS the data segment.

	.code16
	.section .note.GNU-stack, "", @progbits
	.section .text.entry, "ax", @progbits

	.globl	_start
_start:
	movw	%es, %bx			# the PSP, for the command line and environment
	movw	%ss, %ax
	movw	%ax, %ds
	movw	%ax, %es
	movw	%ax, %cs:dos_data_seg		# for the interrupt handlers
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

# The program's data segment, kept where a handler can find it with any DS.
	.globl	dos_data_seg
dos_data_seg:
	.word	0

	.section .rodata.x87_control, "a", @progbits
# All exceptions masked, round to nearest, 53-bit precision: the arithmetic of
# double, as the host build computes.
x87_control:
	.word	0x027F
