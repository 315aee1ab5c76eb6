# Entry of the boot program. The boot sector has loaded the file at 1000:0000
# and jumped here with the boot drive in DL; nothing else is set up. The small
# layout of the DOS build: CS is the code, DS = ES = SS the data segment that
# follows it. Nothing returns from here.

#include "platform/pc/cpu.inc"

	.code16
	.section .note.GNU-stack, "", @progbits
	.section .text.entry, "ax", @progbits

	.globl	_start
_start:
	cli
	movw	%cs, %ax
	addw	$__code_paras, %ax
	movw	%ax, %ds
	movw	%ax, %es
	movw	%ax, %ss
	movw	$__stack_top, %sp
	sti
	cld
	movw	%ax, %cs:pc_data_seg		# for the interrupt handlers
	movb	%dl, %cs:boot_drive

	# The program needs a 386 with a coprocessor: until that is known only
	# 8086 code runs.
	NEED_386 no_386

	# With EM or TS set in CR0 the coprocessor could not be asked.
	movl	%cr0, %eax
	andl	$~0x0C, %eax
	movl	%eax, %cr0
	NEED_X87 no_fpu

	movzwl	%sp, %esp			# gcc addresses the stack through ESP
	movw	$__bss_start, %di
	movw	$__bss_end, %cx
	subw	%di, %cx
	xorb	%al, %al
	rep stosb
	fldcw	x87_control
	movzbl	%cs:boot_drive, %eax		# boot_start(drive): first argument in EAX
	calll	boot_start			# does not return

no_386:
	movw	$no_386_text, %si
	jmp	refuse
no_fpu:
	movw	$no_fpu_text, %si
refuse:
	call	say
	movw	$restart_text, %si
	call	say
	xorb	%ah, %ah			# a key restarts the machine
	int	$0x16
	int	$0x19

say:
	lodsb
	orb	%al, %al
	jz	1f
	movb	$0x0E, %ah
	movw	$7, %bx
	int	$0x10
	jmp	say
1:	ret

boot_drive:
	.byte	0

	.section .rodata.boot_refusal, "a", @progbits
# The DOS build's words, then the restart line of every end.
no_386_text:
	.asciz	"This program needs a 386 or later processor.\r\n"
no_fpu_text:
	.asciz	"This program needs a math coprocessor (387 or later).\r\n"
restart_text:
	.asciz	"Press a key to restart the computer."

	.section .rodata.x87_control, "a", @progbits
# All exceptions masked, round to nearest, 53-bit precision: the arithmetic of
# double, as the host build computes.
x87_control:
	.word	0x027F
