# bios_call(vector, regs): the one way the PC platforms call the BIOS. The
# vector (AL) is written into the INT instruction, as the real-mode boot code
# of an operating system does, so one routine serves every service; the
# registers (EDX, a near pointer to struct bios_regs) go in and come back. Every
# 32-bit register and ES are put back as they were.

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
	pushal
	pushw	%es
	movb	%al, %cs:int_vector
	pushw	%dx				# the registers, for the way back
	movw	%dx, %bp			# SS = DS: BP reaches them
	movw	R_ES(%bp), %es
	movw	R_AX(%bp), %ax
	movw	R_BX(%bp), %bx
	movw	R_CX(%bp), %cx
	movw	R_DX(%bp), %dx
	movw	R_SI(%bp), %si
	movw	R_DI(%bp), %di
	jmp	1f				# a 386 fetches the changed byte only after a jump
1:	.byte	0xCD				# INT imm8
int_vector:
	.byte	0
	pushfw
	movw	%sp, %bp
	movw	2(%bp), %bp
	movw	%ax, R_AX(%bp)
	movw	%bx, R_BX(%bp)
	movw	%cx, R_CX(%bp)
	movw	%dx, R_DX(%bp)
	movw	%si, R_SI(%bp)
	movw	%di, R_DI(%bp)
	movw	%es, R_ES(%bp)
	popw	R_FLAGS(%bp)
	popw	%dx
	popw	%es
	popal
	retl
