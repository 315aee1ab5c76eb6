# bios_call(vector, regs): the one way the PC platforms call the BIOS. The
# vector (AL) is written into the INT instruction, as the real-mode boot code
# of an operating system does, so one routine serves every service; the
# registers (EDX, a near pointer to struct bios_regs) go in and come back. gcc's
# callee-saved registers, BP and ES are put back.

	.code16
	.section .note.GNU-stack, "", @progbits
	.section .text.bios_call, "ax", @progbits

# struct bios_regs
	.set	R_AX, 0
	.set	R_BX, 2
	.set	R_CX, 4
	.set	R_DX, 6
	.set	R_SI, 8
	.set	R_DI, 10
	.set	R_ES, 12
	.set	R_FLAGS, 14

	.globl	bios_call
bios_call:
	pushl	%ebp
	pushl	%ebx
	pushl	%esi
	pushl	%edi
	pushw	%es
	movb	%al, %cs:int_vector
	pushl	%edx				# the registers, for the way back
	movl	%edx, %ebp			# SS = DS: the stack segment reaches them
	movw	R_ES(%ebp), %es
	movw	R_AX(%ebp), %ax
	movw	R_BX(%ebp), %bx
	movw	R_CX(%ebp), %cx
	movw	R_DX(%ebp), %dx
	movw	R_SI(%ebp), %si
	movw	R_DI(%ebp), %di
	jmp	1f				# a 386 fetches the changed byte only after a jump
1:	.byte	0xCD				# INT imm8
int_vector:
	.byte	0
	pushfw
	movl	2(%esp), %ebp
	movw	%ax, R_AX(%ebp)
	movw	%bx, R_BX(%ebp)
	movw	%cx, R_CX(%ebp)
	movw	%dx, R_DX(%ebp)
	movw	%si, R_SI(%ebp)
	movw	%di, R_DI(%ebp)
	movw	%es, R_ES(%ebp)
	popw	R_FLAGS(%ebp)
	popl	%edx
	popw	%es
	popl	%edi
	popl	%esi
	popl	%ebx
	popl	%ebp
	retl
